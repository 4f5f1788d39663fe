#include "platform/local_time.h"

#include <ctime>

LocalTime local_time_now() {
  // localtime_r, unlike localtime, is not required to read the time zone
  // settings itself.
  static const bool zone_read = (tzset(), true);
  (void)zone_read;

  std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &parts))
    return LocalTime{1970, 1, 1, 0, 0};
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour, parts.tm_min};
}
