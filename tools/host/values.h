// Turning what the driver delivers into text for people and scripts.
#ifndef ZUMIK_TOOLS_HOST_VALUES_H
#define ZUMIK_TOOLS_HOST_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// GetRegisterData delivers each value as the four bytes of an IEEE single,
// least significant first; SetRegisterData takes them the same way.
float SingleFromBytes(const unsigned char bytes[4]);
std::string BytesFromSingle(float value);
// Every whole group of four bytes as a single; a short tail is ignored.
std::vector<float> SinglesFromBytes(const std::string& bytes);
std::string BytesFromSingles(const std::vector<float>& values);

// The single to hand over for an ASCII write of value. The write frame
// shows one decimal and truncates: 33.3 as a single is 33.2999992 and would
// go out as 033.2. The middle of the nearest tenth truncates to that tenth.
float AsciiWriteValue(float value);

// A decimal text rounded to tenths on its own digits, half away from zero:
// 42.55 is 426 tenths and 0.15 is 2, where the nearest singles (42.5499992,
// 0.150000006) would round one down and the other up. Takes what
// ParseWrites takes (a sign, digits, a point, an exponent); false for
// anything else or for more than fits a long.
bool DecimalTenths(const std::string& text, long* tenths);

// The shortest text that reads back as the same single ("12.5", "0.1");
// "nan", "inf" and "-inf" for the rest.
std::string FormatSingle(float value);
// Values separated by blanks.
std::string FormatSingles(const std::vector<float>& values);
// "02 50 56"; empty for no bytes.
std::string HexBytes(const std::string& bytes);
// "0.4s", "12s", "3m05s", "-" when never.
std::string FormatAge(double seconds);

// Wall-clock time as "2024-05-01T12:00:00.123Z": now, or a time in seconds
// or in milliseconds since 1970.
std::string Timestamp();
std::string Timestamp(double seconds);
std::string TimestampOfMs(std::int64_t ms);

// Seconds of the monotonic clock, and of the wall clock since 1970; the
// wall clock in whole milliseconds.
double MonotonicSeconds();
double WallSeconds();
std::int64_t WallMs();

// A JSON string literal, quotes included. A single as a JSON number, or,
// where JSON has none, as the string FormatSingle gives ("nan", "inf",
// "-inf"): a number that is no number is still information, which null
// would lose.
std::string JsonString(const std::string& text);
std::string JsonSingle(float value);

// A short name of a DataCom result code, for narrow places such as the
// table: "retry", "done", "done (foreign)", "no answer", "wrong length",
// "check failed", with "foreign " before the failures of foreign requests.
// The meanings are the library header's (ZumikResultFailureGroup).
std::string ResultName(int code);

// The values a write frame carries: the value field of an ASCII write
// frame read as a number, the singles of a binary write frame's payload;
// nothing for any other frame.
std::vector<float> WrittenValues(const std::string& frame);

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_VALUES_H
