/*
 * Turns an optional single into JSON text, null when absent.
 */
#include "json.h"

namespace liveview {

std::string JsonValue(std::optional<float> value) {
  return value ? host::JsonSingle(*value) : "null";
}

}  // namespace liveview
