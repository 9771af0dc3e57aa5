#include "json.h"

#include <cstdio>
#include <ctime>

namespace liveview {

std::string JsonValue(std::optional<float> value) {
  return value ? host::JsonSingle(*value) : "null";
}

std::int64_t ParseIsoTime(const std::string& text) {
  std::tm utc{};
  int ms = 0;
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year,
                  &utc.tm_mon, &utc.tm_mday, &utc.tm_hour, &utc.tm_min,
                  &utc.tm_sec, &ms, &zone) != 8 ||
      zone != 'Z')
    return 0;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::int64_t(timegm(&utc)) * 1000 + ms;
}

}  // namespace liveview
