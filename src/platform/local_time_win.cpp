/*
 * Copies GetLocalTime's fields without offsets, as wYear is the full year and wMonth counts from
 * 1.
 */
#include "platform/local_time.h"

#include <windows.h>

LocalTime local_time_now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute};
}
