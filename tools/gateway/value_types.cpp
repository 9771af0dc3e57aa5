/*
 * Converts between a register pair's four bytes and the scaled value. Reading goes from bytes
 * through WordOf to a 32-bit word, then through RawOf to the raw number, which is scaled last;
 * EncodeValue takes the same path backwards and refuses what the type cannot hold. One table gives
 * names and ranges to parsing, range checks and messages alike, and one shift rule serves both
 * byte directions, so that they stay inverses.
 */
#include "value_types.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "values.h"

namespace gateway {

namespace {

struct TypeRow {
  ValueType type;
  const char* name;
  double least, most;  // of the raw value
};

// The ends are raw values, before scaling. Doubles hold each of these 32-bit limits exactly, so
// comparing against them loses nothing.
const TypeRow kTypes[] = {
    {ValueType::kFloat32, "float32", -double(FLT_MAX), double(FLT_MAX)},
    {ValueType::kInt32, "int32", -2147483648.0, 2147483647.0},
    {ValueType::kUInt32, "uint32", 0, 4294967295.0},
    {ValueType::kInt16, "int16", -32768, 32767},
    {ValueType::kUInt16, "uint16", 0, 65535},
    {ValueType::kBool, "bool", 0, 1},
};

// A type outside the table falls back to the first row, float32, so that row must stay first.
const TypeRow& RowOf(ValueType type) {
  for (const TypeRow& row : kTypes)
    if (row.type == type) return row;
  return kTypes[0];
}

// Indexed by ByteOrder's numeric value, as kLetters is; ParseOrder also turns an index back into
// the enum, so the three must keep the same sequence.
const char* const kOrderNames[] = {"ABCD", "BADC", "CDAB", "DCBA"};

// The letter (0 for A, the most significant byte) of each byte on the
// line, in the order's sequence.
const int kLetters[4][4] = {
    {0, 1, 2, 3},  // ABCD
    {1, 0, 3, 2},  // BADC
    {2, 3, 0, 1},  // CDAB
    {3, 2, 1, 0},  // DCBA
};

// How far left the byte at this position on the line sits in the word: for CDAB, position 0
// carries C, letter 2, so 8 * (3 - 2) = 8 bits.
int ShiftOf(ByteOrder order, int position) {
  return 8 * (3 - kLetters[int(order)][position]);
}

// Half away from zero, of the quotient's own value: 12.35 / 0.1 comes out
// a hair below 123.5, and a few units in its last place more make it the
// half it stands for.
double RoundHalfAway(double raw) {
  // The nudge is relative to the value, about 1.1e-13 at 123.5, and points away from zero so that
  // negative halves round like positive ones.
  const double nudge = std::fabs(raw) * 4 * DBL_EPSILON;
  return std::round(raw + (raw < 0 ? -nudge : nudge));
}

// A single is the word of its bytes as the instruments keep them.
float SingleOfWord(std::uint32_t word) {
  const std::string bytes = BytesOf(word, ByteOrder::kDCBA);
  return host::SingleFromBytes(
      reinterpret_cast<const unsigned char*>(bytes.data()));
}

std::uint32_t WordOfSingle(float single) {
  return WordOf(host::BytesFromSingle(single), ByteOrder::kDCBA);
}

// The raw value the word holds as the type reads it.
double RawOf(const ValueCoding& c, std::uint32_t word) {
  // Of the word 0x12345678 the high half is 0x1234 and the low half 0x5678.
  const std::uint32_t half = c.half == Half::kHigh ? word >> 16 : word & 0xFFFF;
  switch (c.type) {
    case ValueType::kFloat32:
      return double(SingleOfWord(word));
    case ValueType::kInt32:
      return double(std::int32_t(word));
    case ValueType::kUInt32:
      return double(word);
    case ValueType::kInt16:
      // Narrowing to 16 bits first puts the half's top bit in the sign's place: 0xFFFF reads as
      // -1, not 65535.
      return double(std::int16_t(std::uint16_t(half)));
    case ValueType::kUInt16:
      return double(half);
    case ValueType::kBool:
      return double((word >> c.bit) & 1u);
  }
  return 0;
}

}  // namespace

std::string NumberText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

bool ValueCoding::partOfWord() const {
  return type == ValueType::kInt16 || type == ValueType::kUInt16 ||
         type == ValueType::kBool;
}

const char* TypeName(ValueType type) { return RowOf(type).name; }

std::string Named(ValueType type) {
  const bool vowel = type == ValueType::kInt16 || type == ValueType::kInt32;
  return (vowel ? "an " : "a ") + std::string(TypeName(type));
}

const char* OrderName(ByteOrder order) { return kOrderNames[int(order)]; }

const char* HalfName(Half half) { return half == Half::kHigh ? "high" : "low"; }

bool ParseType(const std::string& text, ValueType* type) {
  if (text == "float") {
    *type = ValueType::kFloat32;
    return true;
  }
  for (const TypeRow& row : kTypes)
    if (text == row.name) {
      *type = row.type;
      return true;
    }
  return false;
}

bool ParseOrder(const std::string& text, ByteOrder* order) {
  for (int i = 0; i < 4; ++i)
    if (text == kOrderNames[i]) {
      *order = ByteOrder(i);
      return true;
    }
  return false;
}

bool ParseHalf(const std::string& text, Half* half) {
  if (text != "low" && text != "high") return false;
  *half = text == "high" ? Half::kHigh : Half::kLow;
  return true;
}

// The bytes 01 02 03 04 in the order CDAB give 0x03040102. Bytes missing from a short input count
// as zero, and the cast to unsigned char keeps a byte above 0x7F from spreading its sign over the
// word.
std::uint32_t WordOf(const std::string& bytes, ByteOrder order) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4 && std::size_t(i) < bytes.size(); ++i)
    word |= std::uint32_t(static_cast<unsigned char>(bytes[std::size_t(i)]))
            << ShiftOf(order, i);
  return word;
}

std::string BytesOf(std::uint32_t word, ByteOrder order) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[std::size_t(i)] = char((word >> ShiftOf(order, i)) & 0xFF);
  return bytes;
}

double DecodeValue(const ValueCoding& c, const std::string& bytes) {
  const double value = RawOf(c, WordOf(bytes, c.order)) * c.scale + c.offset;
  // Scaling is done in double; narrowing afterwards drops the digits a single cannot hold.
  return c.type == ValueType::kFloat32 ? double(float(value)) : value;
}

void ValueSpan(const ValueCoding& c, double* least, double* most) {
  const TypeRow& row = RowOf(c.type);
  // A negative scale swaps the ends: an int16 with scale -0.1 and offset 0 gives 3276.8 and
  // -3276.7, which fmin and fmax put in order.
  const double a = row.least * c.scale + c.offset;
  const double b = row.most * c.scale + c.offset;
  *least = std::fmin(a, b);
  *most = std::fmax(a, b);
}

// *raw is set on every path, refusals included, but *bytes only with kDone.
Encoded EncodeValue(const ValueCoding& c, double value, const std::string& pair,
                    std::string* bytes, double* raw) {
  *raw = (value - c.offset) / c.scale;
  const TypeRow& row = RowOf(c.type);
  if (!std::isfinite(*raw)) return Encoded::kBeyondType;
  // Compared before any rounding, so 0.6 is refused instead of becoming 1.
  if (c.type == ValueType::kBool && *raw != 0 && *raw != 1)
    return Encoded::kNotBool;
  if (c.type == ValueType::kFloat32) {
    // Checked before the conversion, because a double beyond float's range has no defined result
    // there.
    if (std::fabs(*raw) > row.most) return Encoded::kBeyondType;
    *bytes = BytesOf(WordOfSingle(float(*raw)), c.order);
    return Encoded::kDone;
  }
  const double rounded = RoundHalfAway(*raw);
  // The rounded value counts: for a uint16, 65535.4 becomes 65535 and fits, while 65535.5 becomes
  // 65536 and is refused.
  if (rounded < row.least || rounded > row.most) return Encoded::kBeyondType;
  if (c.partOfWord() && pair.size() < 4) return Encoded::kWordUnknown;
  // The raw value as the word's bits: two's complement for the signed.
  const std::uint32_t bits = rounded < 0 ? std::uint32_t(std::int64_t(rounded))
                                         : std::uint32_t(rounded);
  std::uint32_t word = bits;
  if (c.partOfWord()) {
    const int shift = c.type == ValueType::kBool ? c.bit
                      : c.half == Half::kHigh    ? 16
                                                 : 0;
    // The mask covers just the bits this type owns. Writing -2 as the high half over 0x12345678
    // gives 0xFFFE5678; for a low half the mask also cuts off the sign bits that reach above 16.
    const std::uint32_t mask = (c.type == ValueType::kBool ? 1u : 0xFFFFu)
                               << shift;
    word = (WordOf(pair, c.order) & ~mask) | ((bits << shift) & mask);
  }
  *bytes = BytesOf(word, c.order);
  return Encoded::kDone;
}

}  // namespace gateway
