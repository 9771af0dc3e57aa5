// The gateway's texts as pure functions: a record's JSON payload, a write's
// result, a set's payload read, and the checks every write passes whatever
// output asked for it.
#ifndef ZUMIK_TOOLS_GATEWAY_PAYLOAD_H
#define ZUMIK_TOOLS_GATEWAY_PAYLOAD_H

#include <string>

#include "config.h"
#include "output.h"

namespace gateway {

// "good", "bad", "stale": as the payloads name them.
const char* QualityName(Quality q);

// A number as the logs and results write it: up to 15 digits, "42.5".
std::string NumberText(double v);

// {"value":12.5,"unit":"degC","time":"2026-12-30T14:02:20.387Z",
// "quality":"good"}, with "reason" when bad or stale; the value null and no
// time for a value never read.
std::string ValuePayload(const ValueRecord& r);
// A write's outcome on NAME/set/result, with the id its set carried.
std::string ResultPayload(const WriteOutcome& w, const std::string& id = "");

// A set payload: a number, or {"value": number} with an optional
// "id": "text" that its result carries back; the value, the number's text
// and the id. False with a reason for anything else; *id is set whenever
// the payload is an object whose id can be read.
bool ParseSetPayload(const std::string& payload, double* value,
                     std::string* number, std::string* id, std::string* reason);

// Whether the value lies within the variable's min and max and the frames
// can carry it; *sent is what they will carry (an ASCII write frame: the
// number rounded to one decimal on its own digits, as zumik-poll rounds a
// write), which must lie within min and max too. The reason when not.
bool CheckWrite(const VariableConfig& v, bool binary, double value,
                const std::string& number, float* sent, std::string* reason);

// The range a write of the variable may span, for a client that offers
// it: its min and max, and where it has none what the frames carry (0.0
// to 999.9 in an ASCII write frame; in a binary one +-3.4e38, which every
// client reads as a number a single holds).
void WriteRange(const VariableConfig& v, bool binary, double* lo, double* hi);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_PAYLOAD_H
