// The gateway's payloads and set checks as rows: a record in and its JSON
// out, a set's payload in and its value or reason out, a value in and what
// the frames carry (or why not) out.
#include "payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "values.h"

namespace gateway {
namespace {

struct RecordRow {
  // Also the suffix of the test's name, so it must be unique among the rows and hold only letters,
  // digits and underscores.
  const char* name;
  ValueRecord record;
  const char* payload;
};

void PrintTo(const RecordRow& row, std::ostream* os) { *os << row.name; }

// Every record gets the same name, and no expected payload holds it: the rows thereby also check
// that the name stays out of the JSON. The defaults describe a plain float reading in degC; an
// empty unit or reason expects that member to be left out, not written as an empty string.
ValueRecord Record(bool hasValue, double value, std::int64_t readMs,
                   Quality quality, const char* unit = "degC",
                   const char* reason = "",
                   ValueType type = ValueType::kFloat32) {
  ValueRecord r;
  r.type = type;
  r.name = "reactor_temp";
  r.unit = unit;
  r.hasValue = hasValue;
  r.value = value;
  r.readMs = readMs;
  r.quality = quality;
  r.reason = reason;
  return r;
}

class RecordPayload : public ::testing::TestWithParam<RecordRow> {};

TEST_P(RecordPayload, IsTheRecordAsJson) {
  EXPECT_EQ(ValuePayload(GetParam().record), GetParam().payload);
}

// JSON has no literal for NaN, so the row that uses this expects the string "nan" in place of a
// number.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// The time is the read's, in milliseconds since 1970, written to the
// millisecond; 1798639340387 is 2026-12-30T14:02:20.387Z.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordPayload,
    ::testing::Values(
        RecordRow{"good", Record(true, 23.5, 1798639340387, Quality::kGood),
                  "{\"value\":23.5,\"unit\":\"degC\",\"time\":\"2026-12-30T14:"
                  "02:20.387Z\",\"quality\":\"good\"}"},
        RecordRow{"never_read",
                  Record(false, 0, 0, Quality::kStale, "degC", "no answer yet"),
                  "{\"value\":null,\"unit\":\"degC\",\"quality\":\"stale\","
                  "\"reason\":\"no answer yet\"}"},
        RecordRow{"bad_keeps_its_value_and_time",
                  Record(true, 0.1f, 1798639340000, Quality::kBad, "",
                         "check failed \"1\""),
                  "{\"value\":0.1,\"time\":\"2026-12-30T14:02:20.000Z\","
                  "\"quality\":\"bad\",\"reason\":\"check failed \\\"1\\\"\"}"},
        RecordRow{"epoch_millisecond", Record(true, -2, 1, Quality::kGood, ""),
                  "{\"value\":-2,\"time\":\"1970-01-01T00:00:00.001Z\","
                  "\"quality\":\"good\"}"},
        RecordRow{"uint32_whole",
                  Record(true, 4294967295.0, 1000, Quality::kGood, "", "",
                         ValueType::kUInt32),
                  "{\"value\":4294967295,\"time\":\"1970-01-01T00:00:01.000Z\","
                  "\"quality\":\"good\"}"},
        RecordRow{"scaled_integer_without_the_doubles_last_digits",
                  Record(true, 123 * 0.1, 1000, Quality::kGood, "", "",
                         ValueType::kInt16),
                  "{\"value\":12.3,\"time\":\"1970-01-01T00:00:01.000Z\","
                  "\"quality\":\"good\"}"},
        RecordRow{"not_a_number_is_a_string",
                  Record(true, kNan, 1000, Quality::kGood, ""),
                  "{\"value\":\"nan\",\"time\":\"1970-01-01T00:00:01.000Z\","
                  "\"quality\":\"good\"}"}),
    [](const auto& row) { return std::string(row.param.name); });

// The value sent is a single widened to a double, about 42.5999985, yet the payload must show
// 42.6. A refusal carries the reason in place of the two numbers, and the id appears only when one
// is passed, with its quote escaped.
TEST(ResultPayload, CarriesTheOutcomeAndTheId) {
  WriteOutcome done;
  done.ok = true;
  done.requested = 42.55;
  done.sent = 42.6f;
  EXPECT_EQ(ResultPayload(done),
            "{\"ok\":true,\"requested\":42.55,\"sent\":42.6}");
  // A uint32 beyond what a single holds goes back whole.
  done.type = ValueType::kUInt32;
  // Singles of this size are 256 apart, so passing through one would turn 4000000001 into
  // 4000000000.
  done.requested = done.sent = 4000000001.0;
  EXPECT_EQ(ResultPayload(done),
            "{\"ok\":true,\"requested\":4000000001,\"sent\":4000000001}");
  WriteOutcome refused;
  refused.reason = "above max 200";
  EXPECT_EQ(ResultPayload(refused, "a\"1"),
            "{\"ok\":false,\"reason\":\"above max 200\",\"id\":\"a\\\"1\"}");
}

struct SetRow {
  const char* name;
  // A std::string, not a char pointer, so that a payload can hold a NUL byte and what follows it.
  std::string payload;
  bool ok;
  // Compared only where ok is true; the zeros in the refused rows are fillers.
  double value;
  const char* number;  // the text kept, or the reason
  const char* id;
};

void PrintTo(const SetRow& row, std::ostream* os) { *os << row.name; }

class SetPayload : public ::testing::TestWithParam<SetRow> {};

TEST_P(SetPayload, IsReadOrRefusedWithWhy) {
  const SetRow& row = GetParam();
  double value = -1;
  // The id starts out non-empty so that a parse which leaves it untouched fails the rows expecting
  // none.
  std::string number, id = "stale", reason;
  const bool ok = ParseSetPayload(row.payload, &value, &number, &id, &reason);
  EXPECT_EQ(ok, row.ok) << reason;
  // Checked before the branch because a refused set can still have an id: {"id":"x"} has no value,
  // but its result must carry "x" for the client to match it.
  EXPECT_EQ(id, row.id);
  if (!ok) {
    EXPECT_EQ(reason, row.number);
    return;
  }
  EXPECT_EQ(value, row.value);
  EXPECT_EQ(number, row.number);
}

const char kNotANumber[] =
    "not a number: a set takes a number or {\"value\": number}, with "
    "\"id\": \"text\" for its result to carry";

// The number's text is kept as written, without the blanks around it: " \t-1e2\n" gives the value
// -100 and the text "-1e2". Words and hexadecimal, which strtod would accept, are refused, while
// 1e999 is a well-formed number that overflows and gets a reason of its own. Repeated or unknown
// members refuse the whole object. In the last row the literal is split because "\02" would be
// read as one octal escape, and the length 3 is given because a plain conversion would stop at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Rows, SetPayload,
    ::testing::Values(
        SetRow{"plain_number", "42.55", true, 42.55, "42.55", ""},
        SetRow{"blanks_around", " \t-1e2\n", true, -100, "-1e2", ""},
        SetRow{"object", "{\"value\": 40}", true, 40, "40", ""},
        SetRow{"object_with_id_first", "{\"id\":\"r-7\",\"value\":1.5}", true,
               1.5, "1.5", "r-7"},
        SetRow{"id_escapes_decoded", "{\"value\":1,\"id\":\"a\\u00e9\"}", true,
               1, "1", "a\xc3\xa9"},
        SetRow{"hexadecimal", "0x10", false, 0, kNotANumber, ""},
        SetRow{"infinity_word", "inf", false, 0, kNotANumber, ""},
        SetRow{"too_large", "1e999", false, 0, "not a finite number", ""},
        SetRow{"text_after", "40 degC", false, 0, kNotANumber, ""},
        SetRow{"value_twice", "{\"value\":1,\"value\":2}", false, 0,
               kNotANumber, ""},
        SetRow{"id_without_value", "{\"id\":\"x\"}", false, 0, kNotANumber,
               "x"},
        SetRow{"value_a_string_id_kept", "{\"value\":\"4\",\"id\":\"y\"}",
               false, 0, kNotANumber, "y"},
        SetRow{"other_member", "{\"value\":1,\"unit\":\"C\"}", false, 0,
               kNotANumber, ""},
        SetRow{"binary_bytes",
               std::string("4\0"
                           "2",
                           3),
               false, 0, "not a number: the payload holds binary bytes", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct WriteRow {
  const char* name;
  bool binary;
  const char* number;
  const char* result;  // the value sent, or the reason
};

void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name; }

class WriteCheck : public ::testing::TestWithParam<WriteRow> {};

// A variable of min 10.04 and max 99.95, as a plant sets it.
TEST_P(WriteCheck, HoldsForTheValueTheFrameCarries) {
  const WriteRow& row = GetParam();
  VariableConfig v;
  v.writable = true;
  v.hasMin = v.hasMax = true;
  v.min = 10.04;
  v.max = 99.95;
  // The check gets both the parsed double and the text it came from, since the double alone can
  // round the other way on an ASCII frame.
  const double value = std::strtod(row.number, nullptr);
  CarriedWrite sent;
  std::string reason;
  if (CheckWrite(v, row.binary, value, row.number, "", &sent, &reason))
    EXPECT_EQ(NumberText(sent.single), row.result);
  else
    EXPECT_EQ(reason, row.result);
}

// The double nearest 42.55 lies just below it and would round to 42.5; the row expects the digits
// to decide, giving 42.6, shown here with the digits of its single. The limits are tested on the
// value as given and on what goes out: 99.95 equals the max but becomes 100.0 in ASCII and is
// refused, while the binary frame carries the nearest single, just under the max, and passes. A
// value outside from the start, such as 10, gets the shorter reason.
INSTANTIATE_TEST_SUITE_P(
    Rows, WriteCheck,
    ::testing::Values(
        WriteRow{"ascii_rounds_on_its_digits", false, "42.55",
                 "42.5999984741211"},
        WriteRow{"ascii_above_once_rounded", false, "99.95",
                 "99.95 goes out as 100 (an ASCII write frame carries one "
                 "decimal), above max 99.95"},
        WriteRow{"ascii_below_once_rounded", false, "10.04",
                 "10.04 goes out as 10 (an ASCII write frame carries one "
                 "decimal), below min 10.04"},
        WriteRow{"below_min", false, "10", "10 is below min 10.04"},
        WriteRow{"above_max", true, "100", "100 is above max 99.95"},
        WriteRow{"binary_nearest_single", true, "99.95", "99.9499969482422"}),
    [](const auto& row) { return std::string(row.param.name); });

struct TypedWriteRow {
  const char* name;
  ValueCoding coding;
  bool limits;  // min 0, max 200
  double value;
  // Empty stands for no good read yet, which matters only to types that fill half of the pair.
  std::string pair;    // the pair's bytes as last read, raw
  const char* result;  // the value and the bytes sent, or the reason
};

void PrintTo(const TypedWriteRow& row, std::ostream* os) { *os << row.name; }

class TypedWriteCheck : public ::testing::TestWithParam<TypedWriteRow> {};

// The limits hold for the plant's value, before the inversion and for
// what the rounded raw value stands for after it.
TEST_P(TypedWriteCheck, IsInvertedRoundedAndCheckedAgain) {
  const TypedWriteRow& row = GetParam();
  VariableConfig v;
  v.writable = true;
  v.coding = row.coding;
  v.hasMin = v.hasMax = row.limits;
  // Set in every row, but a limit only where hasMax is true.
  v.max = 200;
  CarriedWrite sent;
  std::string reason;
  if (CheckWrite(v, true, row.value, NumberText(row.value), row.pair, &sent,
                 &reason))
    EXPECT_EQ(NumberText(sent.value) + " " + host::HexBytes(sent.bytes),
              row.result);
  else
    EXPECT_EQ(reason, row.result);
}

// The plant's value is raw * scale + offset; a write inverts this as (value - offset) / scale.
ValueCoding Typed(ValueType type, double scale = 1, double offset = 0) {
  ValueCoding c;
  c.type = type;
  c.scale = scale;
  c.offset = offset;
  return c;
}

// Bytes go out low byte first, and a 16-bit type replaces only the first two of the pair: 200 /
// 0.1 is 2000, or 0x07D0, so 01 02 03 04 becomes D0 07 03 04. Hence a uint16 without a read pair
// is refused, while an int32 fills all four bytes and needs none. Rounding can break a limit: 200
// / 0.7 is about 285.7, the raw value becomes 286, and that stands for 200.2, above 200. With
// offset -50, a value of 0 is raw 50, or 0x32.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedWriteCheck,
    ::testing::Values(
        TypedWriteRow{"at_max_despite_the_last_digits",
                      Typed(ValueType::kInt16, 0.1), true, 200,
                      "\x01\x02\x03\x04", "200 D0 07 03 04"},
        TypedWriteRow{"rounded_to_the_type", Typed(ValueType::kInt32, 0.1),
                      true, 12.34, "", "12.3 7B 00 00 00"},
        TypedWriteRow{"rounded_above_max", Typed(ValueType::kInt32, 0.7), true,
                      200, "",
                      "200 goes out as 200.2 (the nearest raw value an int32 "
                      "holds), above max 200"},
        TypedWriteRow{"offset_then_limits", Typed(ValueType::kUInt16, 1, -50),
                      true, 0, std::string(4, '\0'), "0 32 00 00 00"},
        TypedWriteRow{"beyond_the_type", Typed(ValueType::kUInt32), false, -1,
                      "", "-1 does not fit a uint32 (0 to 4294967295)"},
        TypedWriteRow{"beyond_the_type_once_scaled",
                      Typed(ValueType::kInt16, 0.001), false, 40,
                      std::string(4, '\0'),
                      "40 is 40000 raw ((value - offset) / scale), which does "
                      "not fit an int16 (-32768 to 32767)"},
        TypedWriteRow{"half_before_any_read", Typed(ValueType::kUInt16), false,
                      5, "",
                      "5 not sent: the write carries the whole register pair, "
                      "and the rest of it (the other half) is not known "
                      "without a good read of the pair"},
        TypedWriteRow{"bool_2", Typed(ValueType::kBool), false, 2,
                      std::string(4, '\0'),
                      "2 is no bool (a bool takes 0 or 1)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Where a variable has no limits of its own, a client is offered what
// its type stands for.
TEST(WriteRange, IsTheTypesSpanWithoutLimits) {
  // The span is that of the raw type after scale and offset: an int16 with scale 0.1 and offset 20
  // runs from -32768 * 0.1 + 20 = -3256.8 to 32767 * 0.1 + 20 = 3296.7. A negative scale swaps the
  // ends, so the lowest int32 gives the upper bound 2147483648. With only a max set, the lower end
  // stays the type's own.
  const struct {
    ValueCoding coding;
    bool limits;  // max 50
    double lo, hi;
  } rows[] = {
      {Typed(ValueType::kFloat32), false, -3.4e38, 3.4e38},
      {Typed(ValueType::kUInt16), false, 0, 65535},
      {Typed(ValueType::kInt16, 0.1, 20), false, -3256.8, 3296.7},
      {Typed(ValueType::kInt32, -1), false, -2147483647, 2147483648.0},
      {Typed(ValueType::kBool), false, 0, 1},
      {Typed(ValueType::kUInt16), true, 0, 50},
  };
  for (const auto& row : rows) {
    VariableConfig v;
    v.writable = true;
    v.coding = row.coding;
    v.hasMax = row.limits;
    v.max = 50;
    double lo = 0, hi = 0;
    WriteRange(v, true, &lo, &hi);
    // Compared within a few units in the last place, as products such as 32767 * 0.1 need not be
    // exact in a double.
    EXPECT_DOUBLE_EQ(lo, row.lo) << TypeName(row.coding.type);
    EXPECT_DOUBLE_EQ(hi, row.hi) << TypeName(row.coding.type);
  }
}

TEST(WriteCheck, TheFramesLimitsHoldWithoutTheVariablesOwn) {
  VariableConfig v;
  v.writable = true;
  CarriedWrite sent;
  std::string reason;
  EXPECT_FALSE(CheckWrite(v, false, 1000, "1000", "", &sent, &reason));
  EXPECT_EQ(reason,
            "1000 does not fit an ASCII write frame (0.0 to 999.9, one "
            "decimal)");
  EXPECT_FALSE(CheckWrite(v, false, -0.1, "-0.1", "", &sent, &reason));
  EXPECT_FALSE(CheckWrite(v, true, 1e39, "1e39", "", &sent, &reason));
  EXPECT_EQ(reason, "1e+39 does not fit a single");
  // 999.94 is over the frame's 999.9 but rounds down to it, so the range has to be applied to the
  // rounded value.
  EXPECT_TRUE(CheckWrite(v, false, 999.94, "999.94", "", &sent, &reason));
  // The f suffix matters: the double 999.9 differs from the single that is sent.
  EXPECT_EQ(sent.single, 999.9f);
}

}  // namespace
}  // namespace gateway
