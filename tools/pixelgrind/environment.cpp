#include "environment.h"

#include <cstdlib>
#include <cstring>

namespace pg {

namespace {

bool is_one(const char *name) {
  const char *value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

} // namespace

Environment read_environment() {
  Environment env;
  env.new_target = is_one("PIXELGRIND_NEW_TARGET");
  return env;
}

} // namespace pg
