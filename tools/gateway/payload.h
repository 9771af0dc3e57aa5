// The gateway's texts as pure functions: a record's JSON payload, a write's
// result, a set's payload read, and the checks every write passes whatever
// output asked for it.
#ifndef ZUMIK_TOOLS_GATEWAY_PAYLOAD_H
#define ZUMIK_TOOLS_GATEWAY_PAYLOAD_H

#include <string>

#include "config.h"
#include "output.h"

namespace gateway {

// A variable's record before its first answer: its place, name, station,
// unit and type, no value, stale with the reason "no answer yet".
ValueRecord FirstRecord(const VariableConfig& v, std::size_t index);

// "good", "bad", "stale": as the payloads name them.
const char* QualityName(Quality q);

// {"value":12.5,"unit":"degC","time":"2026-12-30T14:02:20.387Z",
// "quality":"good"}, with "reason" when bad or stale; the value null and no
// time for a value never read; "historical":true last for a change sent
// later than it came (kept while the broker was away).
std::string ValuePayload(const ValueRecord& r, bool historical = false);
// A write's outcome on NAME/set/result, with the id its set carried.
std::string ResultPayload(const WriteOutcome& w, const std::string& id = "");

// A set payload: a number, or {"value": number} with an optional
// "id": "text" that its result carries back; the value, the number's text
// and the id. False with a reason for anything else; *id is set whenever
// the payload is an object whose id can be read.
bool ParseSetPayload(const std::string& payload, double* value,
                     std::string* number, std::string* id, std::string* reason);

// A value as the payloads write it: a float32 as the shortest text of its
// single ("nan", "inf" and "-inf" as strings), the other types with up to
// 15 digits (a uint32 whole, 4294967295).
std::string ValueJson(double value, ValueType type);

// What a write puts on the line once it passed the checks.
struct CarriedWrite {
  // ASCII frames: the single handed over, the number rounded to tenths.
  float single = 0;
  // Binary frames: the pair's four bytes, as SetRegisterData takes them.
  std::string bytes;
  double value = 0;  // what the frames carry, in the plant's units
};

// Whether the value lies within the variable's min and max and the frames
// and the type can carry it: an ASCII write frame the number rounded to
// one decimal on its own digits (as zumik-poll rounds a write), a binary
// one the raw value of the type, (value - offset) / scale rounded to what
// the type holds. What goes out must lie within min and max too. pair: the
// bytes of the variable's pair as its last good read left them (empty
// without one), of which a half or a bit keeps the rest. The reason when
// not.
bool CheckWrite(const VariableConfig& v, bool binary, double value,
                const std::string& number, const std::string& pair,
                CarriedWrite* carried, std::string* reason);

// The range a write of the variable may span, for a client that offers
// it: its min and max, and where it has none what the frames carry (0.0
// to 999.9 in an ASCII write frame; in a binary one +-3.4e38 of a
// float32, which every client reads as a number a single holds, and what
// the other types stand for with their scale and offset).
void WriteRange(const VariableConfig& v, bool binary, double* lo, double* hi);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_PAYLOAD_H
