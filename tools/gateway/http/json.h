// The JSON text of the web view's values: strings and singles as the host
// layer writes them for every program (host::JsonString, host::JsonSingle).
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_JSON_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_JSON_H

#include <cstdint>
#include <optional>
#include <string>

#include "values.h"

namespace liveview {

using host::JsonString;

// A value as host::JsonSingle writes it (NaN and the infinities as the
// strings "nan", "inf", "-inf"); null for none.
std::string JsonValue(std::optional<float> value);

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_JSON_H
