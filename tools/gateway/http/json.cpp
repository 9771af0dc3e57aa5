#include "json.h"

#include <cstdio>
#include <ctime>

namespace liveview {

std::string JsonValue(std::optional<float> value) {
  return value ? host::JsonSingle(*value) : "null";
}

std::string IsoTime(std::int64_t ms) {
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, int(ms % 1000));
  return text;
}

}  // namespace liveview
