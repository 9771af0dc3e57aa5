// How a binary variable's pair of registers reads: the type its four bytes
// hold, their order, and the scaling to the value the plant sees. Pure
// functions: the bytes as they came off the line in, the value out; a value
// in, the bytes to write out, or why not.
//
// The pair is what the driver reads for a variable of area 0: two 16-bit
// registers, four bytes, which GetRegisterData hands over in the order the
// answer carried them. The types read those bytes as a 32-bit word, put
// together in the configured byte order; a 16-bit type is one half of that
// word, a bool one of its bits.
#ifndef ZUMIK_TOOLS_GATEWAY_VALUE_TYPES_H
#define ZUMIK_TOOLS_GATEWAY_VALUE_TYPES_H

#include <cstdint>
#include <string>

namespace gateway {

// What the pair holds, as the configuration's `type` names it.
enum class ValueType : std::uint8_t {
  kFloat32,  // an IEEE single: what the instruments keep, and the default
  kInt32,
  kUInt32,
  kInt16,   // one half of the word
  kUInt16,  // one half of the word
  kBool,    // one bit of the word
};

// The order of the four bytes on the line, by the letters of the word's
// bytes from the most significant (A) to the least (D): ABCD comes most
// significant first, DCBA least significant first (the instruments'
// singles); BADC is ABCD with the bytes of each register swapped, CDAB
// ABCD with its two registers swapped.
enum class ByteOrder : std::uint8_t { kABCD, kBADC, kCDAB, kDCBA };

// The half of the word a 16-bit type is.
enum class Half : std::uint8_t { kLow, kHigh };

struct ValueCoding {
  ValueType type = ValueType::kFloat32;
  ByteOrder order = ByteOrder::kDCBA;
  Half half = Half::kLow;  // of a 16-bit type
  int bit = 0;             // of a bool: 0 the least significant of the word
  // value = raw x scale + offset; scale is never 0.
  double scale = 1;
  double offset = 0;

  bool scaled() const { return scale != 1 || offset != 0; }
  // A half or a bit: a write keeps the rest of the word as last read.
  bool partOfWord() const;
};

// A number as the logs, the results and the plan write it: up to 15
// digits, "42.5".
std::string NumberText(double v);

// The configuration's words: "float32", "int16", ...; "ABCD", ...; "low",
// "high". Parse* take exactly those (and "float", float32's older name)
// and say false for anything else.
const char* TypeName(ValueType type);
// The name with its article, for messages: "an int16", "a uint32".
std::string Named(ValueType type);
const char* OrderName(ByteOrder order);
const char* HalfName(Half half);
bool ParseType(const std::string& text, ValueType* type);
bool ParseOrder(const std::string& text, ByteOrder* order);
bool ParseHalf(const std::string& text, Half* half);

// The word the four bytes stand for in the order, and the bytes of a word.
// bytes: four bytes as they came off the line.
std::uint32_t WordOf(const std::string& bytes, ByteOrder order);
std::string BytesOf(std::uint32_t word, ByteOrder order);

// The value of the pair's bytes: the raw value the type reads, times scale
// plus offset. A float32's value stays a single (it holds no more digits),
// and may be NaN or infinite as the instrument sends it.
double DecodeValue(const ValueCoding& coding, const std::string& bytes);

// The least and the most value the type can stand for after scaling.
void ValueSpan(const ValueCoding& coding, double* least, double* most);

enum class Encoded {
  kDone,
  kBeyondType,   // the raw value does not fit the type
  kNotBool,      // a bool takes 0 or 1
  kWordUnknown,  // a half or a bit, and the rest of the word not known
};

// The pair's bytes that write the value: (value - offset) / scale, rounded
// to the nearest the type holds (half away from zero), in the order; a
// half or a bit takes the rest of the word from `pair` (the bytes of a
// good read; empty without one). *raw: the raw value before rounding, for
// the reason of a refusal.
Encoded EncodeValue(const ValueCoding& coding, double value,
                    const std::string& pair, std::string* bytes, double* raw);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_VALUE_TYPES_H
