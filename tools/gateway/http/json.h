// The few pieces of JSON the web view writes.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_JSON_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_JSON_H

#include <cstdint>
#include <optional>
#include <string>

namespace liveview {

// A JSON string with its quotes; control characters escaped, bytes of 0x80
// and above passed on as they are (names and units are UTF-8).
std::string JsonString(const std::string& text);
// The shortest text that reads back as the same double; null for NaN,
// infinities and no value.
std::string JsonNumber(std::optional<double> value);
// "2026-12-30T14:02:20.387Z".
std::string IsoTime(std::int64_t ms);

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_JSON_H
