// The register pair's types as rows: the four bytes as they come off the
// line in, the value out; a value (and the pair as last read) in, the
// bytes to write out or why not.
#include "value_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "config.h"
#include "values.h"

namespace gateway {
namespace {

// "9C FF 34 12" -> the four bytes.
std::string Bytes(const char* hex) {
  // strtoul skips the blank before a byte and moves p behind its last digit, so "9C FF" gives two
  // bytes. The text must end with a digit: where no number follows, p stays where it is and the
  // loop would not end. The cast is there because strtoul's end pointer is a char**; nothing is
  // written through it.
  std::string out;
  for (char* p = const_cast<char*>(hex); *p != '\0';)
    out += char(std::strtoul(p, &p, 16));
  return out;
}

// The half and the bit keep ValueCoding's own defaults. The row int16_scaled_and_offset relies on
// that: it reads -100 from the low half of 9C FF 34 12 and so expects -100 * 0.1 - 5 = -15.
ValueCoding Coding(ValueType type, ByteOrder order = ByteOrder::kDCBA,
                   double scale = 1, double offset = 0) {
  ValueCoding c;
  c.type = type;
  c.order = order;
  c.scale = scale;
  c.offset = offset;
  return c;
}

ValueCoding Half16(ValueType type, Half half) {
  ValueCoding c = Coding(type);
  c.half = half;
  return c;
}

// The bit counts from the lowest of the word once the byte order is applied: bit 31 in ABCD is the
// top bit of the first byte (80 00 00 00), bit 0 in DCBA the lowest of the first byte (01 00 00
// 00).
ValueCoding Bit(int bit, ByteOrder order = ByteOrder::kDCBA) {
  ValueCoding c = Coding(ValueType::kBool, order);
  c.bit = bit;
  return c;
}

struct DecodeRow {
  const char* name;
  ValueCoding coding;
  const char* bytes;
  double value;
};

// gtest finds this through the row's namespace and names a failing row with it; without it the
// struct's raw bytes would be printed.
void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

class Decode : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(Decode, TheBytesOffTheLineReadAsTheType) {
  // The comparison is exact, so a scaled float32 has to be rounded to a single again: 66 66 F6 42
  // is 123.2f, and its row expects float(123.2f * 0.1), not the double product.
  EXPECT_EQ(DecodeValue(GetParam().coding, Bytes(GetParam().bytes)),
            GetParam().value);
}

// 12.5 is the single 0x41480000; the pair 9C FF 34 12 in the instruments'
// order (DCBA) is the word 0x1234FF9C.
INSTANTIATE_TEST_SUITE_P(
    Rows, Decode,
    ::testing::Values(
        DecodeRow{"float32_as_the_instruments_keep_it",
                  Coding(ValueType::kFloat32), "00 00 48 41", 12.5},
        DecodeRow{"float32_ABCD", Coding(ValueType::kFloat32, ByteOrder::kABCD),
                  "41 48 00 00", 12.5},
        DecodeRow{"float32_BADC", Coding(ValueType::kFloat32, ByteOrder::kBADC),
                  "48 41 00 00", 12.5},
        DecodeRow{"float32_CDAB", Coding(ValueType::kFloat32, ByteOrder::kCDAB),
                  "00 00 41 48", 12.5},
        DecodeRow{"float32_scaled_stays_a_single",
                  Coding(ValueType::kFloat32, ByteOrder::kDCBA, 0.1),
                  "66 66 F6 42", double(float(123.2f * 0.1))},
        DecodeRow{"int32_negative", Coding(ValueType::kInt32, ByteOrder::kABCD),
                  "FF FF FF FE", -2},
        DecodeRow{"uint32_all_bits",
                  Coding(ValueType::kUInt32, ByteOrder::kABCD), "FF FF FF FE",
                  4294967294.0},
        DecodeRow{"int32_least", Coding(ValueType::kInt32), "00 00 00 80",
                  -2147483648.0},
        DecodeRow{"int16_low_half", Half16(ValueType::kInt16, Half::kLow),
                  "9C FF 34 12", -100},
        DecodeRow{"int16_high_half", Half16(ValueType::kInt16, Half::kHigh),
                  "9C FF 34 12", 0x1234},
        DecodeRow{"uint16_low_half", Half16(ValueType::kUInt16, Half::kLow),
                  "9C FF 34 12", 0xFF9C},
        DecodeRow{"int16_scaled_and_offset",
                  Coding(ValueType::kInt16, ByteOrder::kDCBA, 0.1, -5),
                  "9C FF 34 12", -100 * 0.1 - 5},
        DecodeRow{"bool_lowest_bit", Bit(0), "01 00 00 00", 1},
        DecodeRow{"bool_highest_bit_in_ABCD", Bit(31, ByteOrder::kABCD),
                  "80 00 00 00", 1},
        DecodeRow{"bool_a_clear_bit", Bit(8), "FF FE FF FF", 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A NaN equals nothing, itself included, so it cannot be a row checked with EXPECT_EQ. In DCBA
// these bytes are the word 0x7FC00000, a quiet NaN.
TEST(Decode, AnInstrumentsNotANumberStaysOne) {
  EXPECT_TRUE(std::isnan(
      DecodeValue(Coding(ValueType::kFloat32), Bytes("00 00 C0 7F"))));
}

// The 16-bit and bool types are merged into pair; the whole-word rows leave it empty, as they
// replace all four bytes. A refused row has no bytes to compare.
struct EncodeRow {
  const char* name;
  ValueCoding coding;
  double value;
  const char* pair;  // as last read; "" for never
  Encoded result;
  const char* bytes;  // when done
};

void PrintTo(const EncodeRow& row, std::ostream* os) { *os << row.name; }

class Encode : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(Encode, TheValueBecomesTheBytesOrIsRefused) {
  const EncodeRow& row = GetParam();
  std::string bytes;
  double raw = 0;
  EXPECT_EQ(EncodeValue(row.coding, row.value, Bytes(row.pair), &bytes, &raw),
            row.result);
  if (row.result == Encoded::kDone) {
    EXPECT_EQ(host::HexBytes(bytes), row.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Encode,
    ::testing::Values(
        EncodeRow{"float32", Coding(ValueType::kFloat32), 12.5, "",
                  Encoded::kDone, "00 00 48 41"},
        EncodeRow{"float32_CDAB", Coding(ValueType::kFloat32, ByteOrder::kCDAB),
                  12.5, "", Encoded::kDone, "00 00 41 48"},
        EncodeRow{"float32_beyond_a_single", Coding(ValueType::kFloat32), 1e39,
                  "", Encoded::kBeyondType, ""},
        EncodeRow{"int32_negative", Coding(ValueType::kInt32, ByteOrder::kABCD),
                  -2, "", Encoded::kDone, "FF FF FF FE"},
        EncodeRow{"int32_least", Coding(ValueType::kInt32), -2147483648.0, "",
                  Encoded::kDone, "00 00 00 80"},
        EncodeRow{"int32_beyond", Coding(ValueType::kInt32), 2147483648.0, "",
                  Encoded::kBeyondType, ""},
        EncodeRow{"uint32_most", Coding(ValueType::kUInt32, ByteOrder::kBADC),
                  4294967295.0, "", Encoded::kDone, "FF FF FF FF"},
        EncodeRow{"uint32_no_negatives", Coding(ValueType::kUInt32), -1, "",
                  Encoded::kBeyondType, ""},
        EncodeRow{"int32_rounds_half_away",
                  Coding(ValueType::kInt32, ByteOrder::kDCBA, 0.1), 12.35, "",
                  Encoded::kDone, "7C 00 00 00"},
        EncodeRow{"int32_rounds_half_away_below_zero",
                  Coding(ValueType::kInt32, ByteOrder::kDCBA, 0.1), -12.35, "",
                  Encoded::kDone, "84 FF FF FF"},
        EncodeRow{"scale_and_offset_inverted",
                  Coding(ValueType::kInt32, ByteOrder::kABCD, 0.5, 10), 5, "",
                  Encoded::kDone, "FF FF FF F6"},
        EncodeRow{"int16_rounds_out_of_range",
                  Half16(ValueType::kInt16, Half::kLow), 32767.5, "00 00 00 00",
                  Encoded::kBeyondType, ""},
        EncodeRow{"int16_low_keeps_the_high_half",
                  Half16(ValueType::kInt16, Half::kLow), -2, "9C FF 34 12",
                  Encoded::kDone, "FE FF 34 12"},
        EncodeRow{"uint16_high_keeps_the_low_half",
                  Half16(ValueType::kUInt16, Half::kHigh), 1, "9C FF 34 12",
                  Encoded::kDone, "9C FF 01 00"},
        EncodeRow{"half_of_a_pair_never_read",
                  Half16(ValueType::kInt16, Half::kLow), 1, "",
                  Encoded::kWordUnknown, ""},
        EncodeRow{"bool_sets_its_bit", Bit(3), 1, "00 00 00 00", Encoded::kDone,
                  "08 00 00 00"},
        EncodeRow{"bool_clears_its_bit_only", Bit(31, ByteOrder::kABCD), 0,
                  "FF FF FF FF", Encoded::kDone, "7F FF FF FF"},
        EncodeRow{"bool_takes_0_or_1", Bit(0), 0.5, "00 00 00 00",
                  Encoded::kNotBool, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Every order puts each byte back where it read it, for every type: a
// value written and read back is the value.
TEST(Encode, WhatIsWrittenReadsBackInEveryOrder) {
  // Whole numbers that a single holds exactly, up to 16777215 = 2^24 - 1, so that float32 can be
  // compared with EXPECT_EQ too. -32768, 32767 and 65535 are the ends of the 16-bit ranges.
  const double values[] = {0, 1, -1, 1234, -32768, 32767, 65535, 16777215};
  for (ByteOrder order :
       {ByteOrder::kABCD, ByteOrder::kBADC, ByteOrder::kCDAB, ByteOrder::kDCBA})
    for (ValueType type :
         {ValueType::kFloat32, ValueType::kInt32, ValueType::kUInt32,
          ValueType::kInt16, ValueType::kUInt16, ValueType::kBool})
      for (Half half : {Half::kLow, Half::kHigh})
        for (double value : values) {
          ValueCoding c = Coding(type, order);
          c.half = half;
          // In DCBA the pair 12 34 56 78 is the word 0x78563412, which has bit 13 set: a bool 0
          // turns the pair into 12 14 56 78.
          c.bit = 13;
          std::string bytes;
          double raw = 0;
          // The pair as last read has to be given: without it a 16-bit half is refused as
          // kWordUnknown, and the continue would skip the case unnoticed. With it, 1234 = 0x04D2
          // in the low half gives D2 04 56 78 in DCBA.
          if (EncodeValue(c, value, Bytes("12 34 56 78"), &bytes, &raw) !=
              Encoded::kDone)
            continue;  // beyond the type: the rows above
          // A byte order wrong in the same way for writing and reading would cancel out here; the
          // rows with fixed bytes above pin the layout itself.
          EXPECT_EQ(DecodeValue(c, bytes), value)
              << TypeName(type) << " " << OrderName(order) << " "
              << HalfName(half) << " " << value;
        }
}

// The web view's decimals, unless the file gives them: what the scale and
// the offset resolve of an integer type.
TEST(Decimals, FollowTheScaleOfAnIntegerType) {
  // For an integer type the finer of scale and offset decides: 0.05 needs 2 decimals, and -273.15
  // needs 2 even at scale 1. One third never ends and gets 6.
  const struct {
    ValueCoding coding;
    int decimals;
  } rows[] = {
      {Coding(ValueType::kFloat32), 3},
      {Coding(ValueType::kInt16), 0},
      {Coding(ValueType::kInt16, ByteOrder::kDCBA, 0.1), 1},
      {Coding(ValueType::kUInt32, ByteOrder::kDCBA, 0.05), 2},
      {Coding(ValueType::kInt32, ByteOrder::kDCBA, 1, -273.15), 2},
      {Coding(ValueType::kUInt16, ByteOrder::kDCBA, 0.001), 3},
      {Coding(ValueType::kInt32, ByteOrder::kDCBA, 1.0 / 3), 6},
      {Bit(2), 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DefaultDecimals(true, row.coding), row.decimals)
        << TypeName(row.coding.type) << " x " << row.coding.scale << " + "
        << row.coding.offset;
}

}  // namespace
}  // namespace gateway
