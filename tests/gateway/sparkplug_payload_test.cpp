// The Sparkplug payloads as rows: a command's metric in (made with the
// schema's classes, as a host's encoder would) and what the gateway reads
// of it out; the device ids the topics carry; and the records as the data
// and birth payloads carry them (each type as its datatype), read back
// through the schema.
#include "sparkplug_payload.h"

#include <gtest/gtest.h>

#include <ostream>

#include "sparkplug_b.pb.h"

namespace gateway::sparkplug {
namespace {

namespace pb = zumik::sparkplug;

// A row with a station is checked in both directions; a row with 0 only from id to station, since
// there is no station to turn back into an id.
struct DeviceRow {
  const char* device;
  int station;  // 0: names none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type; a failing case is then shown by its id instead of by the bytes of the struct.
void PrintTo(const DeviceRow& row, std::ostream* os) { *os << row.device; }

class DeviceIds : public ::testing::TestWithParam<DeviceRow> {};

TEST_P(DeviceIds, NameOneStationEach) {
  EXPECT_EQ(StationOf(GetParam().device), GetParam().station);
  if (GetParam().station != 0) {
    // The way back must give the very same text, so a station has one spelling: were station01
    // read as 1, DeviceOf would answer station1 and the two would differ.
    EXPECT_EQ(DeviceOf(GetParam().station), GetParam().device);
  }
}

// The refused ids differ from a good one in one way each: a leading zero, no digits, a trailing
// letter, too many digits, a capital S, and nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceIds,
    ::testing::Values(DeviceRow{"station1", 1}, DeviceRow{"station255", 255},
                      DeviceRow{"station01", 0}, DeviceRow{"station", 0},
                      DeviceRow{"station1x", 0}, DeviceRow{"station12345", 0},
                      DeviceRow{"Station1", 0}, DeviceRow{"", 0}));

// A command's metric: how a host's encoder sets it, and what is read.
struct CommandRow {
  const char* name;
  // A plain function pointer, so the lambdas in the rows can capture nothing. It runs after the
  // name is set and fills in the datatype and the value.
  void (*set)(pb::Payload::Metric* m);
  bool isNumber;
  // number and digits are compared only when isNumber is true, type only when it is false; the
  // rows leave the unused ones at 0 or empty.
  double number;
  const char* digits;
  const char* type;  // the refusal's word for a value of no number
};

void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }

class CommandValues : public ::testing::TestWithParam<CommandRow> {};

TEST_P(CommandValues, AreReadAsTheirDatatypeSays) {
  pb::Payload p;
  p.set_seq(3);
  // The payload owns the metric, so the pointer is good only while p lives.
  pb::Payload::Metric* m = p.add_metrics();
  m->set_name("reactor_sp");
  GetParam().set(m);
  std::vector<CommandMetric> metrics;
  std::string reason;
  // The metric goes through its serialized bytes, so the parser meets it as it would arrive. A
  // failure has to stop the test here, as metrics[0] is read further down.
  ASSERT_TRUE(ParseCommand(p.SerializeAsString(), &metrics, &reason)) << reason;
  ASSERT_EQ(metrics.size(), 1u);
  const CommandMetric& c = metrics[0];
  EXPECT_EQ(c.name, "reactor_sp");
  EXPECT_EQ(c.isNumber, GetParam().isNumber);
  if (GetParam().isNumber) {
    // Compared exactly, number and text apart: the float row expects the widened 12.3f as its
    // number but 12.3 as its digits, so neither can be derived from the other.
    EXPECT_EQ(c.number, GetParam().number);
    EXPECT_EQ(c.digits, GetParam().digits);
  } else {
    EXPECT_EQ(c.type, GetParam().type);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandValues,
    ::testing::Values(
        // A float's digits are its shortest ones, not those of the double
        // it widens to (12.300000190734863), whose rounding an ASCII write
        // frame would take.
        CommandRow{"float",
                   [](pb::Payload::Metric* m) {
                     m->set_datatype(kFloat);
                     m->set_float_value(12.3f);
                   },
                   true, double(12.3f), "12.3", ""},
        CommandRow{"double",
                   [](pb::Payload::Metric* m) {
                     m->set_datatype(kDouble);
                     m->set_double_value(0.1);
                   },
                   true, 0.1, "0.1", ""},
        // The signed types travel as their two's complement.
        CommandRow{"int32_negative",
                   [](pb::Payload::Metric* m) {
                     m->set_datatype(kInt32);
                     // This is 4294967291, the same field and bits as in the uint32_large row
                     // below; only the datatype makes one of them -5 and the other a large number.
                     m->set_int_value(std::uint32_t(-5));
                   },
                   true, -5, "-5", ""},
        CommandRow{"uint32_large",
                   [](pb::Payload::Metric* m) {
                     m->set_datatype(kUInt32);
                     m->set_int_value(4294967291u);
                   },
                   true, 4294967291.0, "4294967291", ""},
        CommandRow{"int64_negative",
                   [](pb::Payload::Metric* m) {
                     m->set_datatype(kInt64);
                     // On the wire this is 18446744073709551609, that is 2^64 - 7, which must come
                     // back as -7.
                     m->set_long_value(std::uint64_t(-7));
                   },
                   true, -7, "-7", ""},
        CommandRow{"no_datatype_as_its_field",
                   [](pb::Payload::Metric* m) { m->set_int_value(40); }, true,
                   40, "40", ""},
        CommandRow{"string",
                   [](pb::Payload::Metric* m) {
                     m->set_datatype(kString);
                     // The text looks like a number on purpose: the datatype decides, and a String
                     // is not converted.
                     m->set_string_value("55");
                   },
                   false, 0, "", "a String"},
        CommandRow{"null",
                   [](pb::Payload::Metric* m) {
                     // The datatype is numeric but no value is set, so the null mark has to be
                     // what is reported, not a default of 0.
                     m->set_datatype(kFloat);
                     m->set_is_null(true);
                   },
                   false, 0, "", "a null value"}));

TEST(SparkplugCommand, BytesThatAreNoPayloadAreRefused) {
  std::vector<CommandMetric> metrics;
  std::string reason;
  // Each byte has its continuation bit set, so the first field tag never ends and protobuf cannot
  // parse it. The reason gives the length of the input, here 3.
  EXPECT_FALSE(ParseCommand("\xff\xff\xff", &metrics, &reason));
  EXPECT_EQ(reason, "a payload of 3 bytes that is no Sparkplug B payload");
}

TEST(SparkplugCommand, OnlyRebirthTrueAsksRebirth) {
  // Builds a metric as if already parsed, as either a boolean or a number and never both; the
  // value is put in both fields, so only the type flags tell the cases apart.
  const auto asks = [](const char* name, bool isBoolean, bool value) {
    CommandMetric m;
    m.name = name;
    m.isBoolean = isBoolean;
    m.boolean = value;
    m.isNumber = !isBoolean;
    m.number = value ? 1 : 0;
    return AsksRebirth({m});
  };
  EXPECT_TRUE(asks(kRebirth, true, true));
  EXPECT_FALSE(asks(kRebirth, true, false));
  EXPECT_FALSE(asks(kRebirth, false, true));  // the number 1
  // A true boolean under another name, which shows that the name counts as well as the value.
  EXPECT_FALSE(asks("Node Control/Reboot", true, true));
}

// The index also picks the name and unit: 0 has a unit, any other has none, which the birth test
// uses to see the unit property come and go. Type and scaled keep the defaults of ValueRecord.
ValueRecord Record(std::size_t index, bool hasValue, double value,
                   std::int64_t readMs, Quality q) {
  ValueRecord r;
  r.index = index;
  r.name = index == 0 ? "reactor_temp" : "reactor_sp";
  r.unit = index == 0 ? "degC" : "";
  r.hasValue = hasValue;
  r.value = value;
  r.readMs = readMs;
  r.quality = q;
  return r;
}

std::int32_t QualityOf(const pb::Payload::Metric& m) {
  const pb::Payload::PropertySet& p = m.properties();
  // Keys and values are parallel lists, so the value belonging to a key is the one at the same
  // position.
  for (int i = 0; i < p.keys_size(); ++i)
    if (p.keys(i) == "Quality") return std::int32_t(p.values(i).int_value());
  // Stands for a missing property, and is kept apart from 0, which is what a bad quality is sent
  // as.
  return -1;
}

// A record sent later than it was read (kept while the broker was away)
// keeps its time of read; a never read one is null at the message's time.
TEST(SparkplugData, CarriesEachRecordsTimeOfReadAliasAndQuality) {
  // 58613 ms after the first record's time of read, so the two times cannot be mistaken for each
  // other in the checks.
  const std::int64_t now = 1798639399000;
  pb::Payload p;
  ASSERT_TRUE(p.ParseFromString(
      DeviceData({Record(0, true, 23.5, 1798639340387, Quality::kGood),
                  Record(1, false, 0, 0, Quality::kStale)},
                 7, now, true)));
  EXPECT_EQ(p.seq(), 7u);
  EXPECT_EQ(p.timestamp(), std::uint64_t(now));
  ASSERT_EQ(p.metrics_size(), 2);
  const pb::Payload::Metric& read = p.metrics(0);
  EXPECT_FALSE(read.has_name());
  // An alias is the record's index plus one, and stands in for the name that data leaves out.
  EXPECT_EQ(read.alias(), 1u);
  EXPECT_EQ(read.timestamp(), 1798639340387u);
  EXPECT_EQ(read.datatype(), std::uint32_t(kFloat));
  EXPECT_EQ(read.float_value(), 23.5f);
  EXPECT_TRUE(read.is_historical());
  EXPECT_EQ(QualityOf(read), 192);
  const pb::Payload::Metric& never = p.metrics(1);
  EXPECT_EQ(never.alias(), 2u);
  EXPECT_TRUE(never.is_null());
  // Null is marked by the flag alone; the record's value of 0 must not be sent beside it, or it
  // could pass for a reading.
  EXPECT_EQ(never.value_case(), pb::Payload::Metric::VALUE_NOT_SET);
  EXPECT_EQ(never.timestamp(), std::uint64_t(now));
  EXPECT_EQ(QualityOf(never), 64);

  pb::Payload live;
  ASSERT_TRUE(live.ParseFromString(DeviceData(
      {Record(0, true, 23.5, 1798639340387, Quality::kBad)}, 8, now)));
  // Without the last argument the field is absent altogether, not merely false.
  EXPECT_FALSE(live.metrics(0).has_is_historical());
  EXPECT_EQ(QualityOf(live.metrics(0)), 0);
}

// A record's type as its datatype and value field; scaled values are
// fractions whatever the type.
struct TypedRow {
  const char* name;
  ValueType type;
  bool scaled;
  double value;
  std::uint32_t datatype;
  pb::Payload::Metric::ValueCase field;
  // Compared only for the integer fields; rows of the other fields leave it at 0.
  std::uint64_t bits;  // int_value or long_value
};

void PrintTo(const TypedRow& row, std::ostream* os) { *os << row.name; }

class TypedRecords : public ::testing::TestWithParam<TypedRow> {};

TEST_P(TypedRecords, TravelAsTheirDatatype) {
  const TypedRow& row = GetParam();
  ValueRecord r = Record(0, true, row.value, 1798639340387, Quality::kGood);
  r.type = row.type;
  r.scaled = row.scaled;
  pb::Payload p;
  ASSERT_TRUE(p.ParseFromString(DeviceData({r}, 2, 1798639399000)));
  const pb::Payload::Metric& m = p.metrics(0);
  EXPECT_EQ(m.datatype(), row.datatype);
  // Must stop the test on a mismatch: protobuf getters return a default for a field that is not
  // set, so the switch would compare a misleading 0.
  ASSERT_EQ(m.value_case(), row.field);
  switch (row.field) {
    case pb::Payload::Metric::kIntValue:
      EXPECT_EQ(m.int_value(), row.bits);
      break;
    case pb::Payload::Metric::kLongValue:
      EXPECT_EQ(m.long_value(), row.bits);
      break;
    case pb::Payload::Metric::kFloatValue:
      // The expected value is narrowed the same way as the one sent, so that the exact comparison
      // holds for values a float cannot represent.
      EXPECT_EQ(m.float_value(), float(row.value));
      break;
    case pb::Payload::Metric::kDoubleValue:
      EXPECT_EQ(m.double_value(), row.value);
      break;
    // Reached by the boolean row, whose value is given as a number and counts as true when it is
    // not 0.
    default:
      EXPECT_EQ(m.boolean_value(), row.value != 0);
  }
}

using VC = pb::Payload::Metric::ValueCase;
// An Int16 of -5 is extended to 32 bits, giving 4294967291 and not 65531. The scaled rows show why
// the raw type cannot be kept: 12.5 would lose its fraction in an integer field, and 273.15 would
// change if narrowed to a float.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedRecords,
    ::testing::Values(TypedRow{"float32", ValueType::kFloat32, false, 23.5,
                               kFloat, VC::kFloatValue, 0},
                      // The signed types travel as their two's complement.
                      TypedRow{"int16_negative", ValueType::kInt16, false, -5,
                               kInt16, VC::kIntValue, 4294967291u},
                      TypedRow{"uint16_top", ValueType::kUInt16, false, 65535,
                               kUInt16, VC::kIntValue, 65535},
                      TypedRow{"int32_negative", ValueType::kInt32, false,
                               -100000, kInt32, VC::kIntValue,
                               std::uint32_t(-100000)},
                      // UInt32 travels in long_value.
                      TypedRow{"uint32_large", ValueType::kUInt32, false,
                               4000000000.0, kUInt32, VC::kLongValue,
                               4000000000u},
                      TypedRow{"bool", ValueType::kBool, false, 1, kBoolean,
                               VC::kBooleanValue, 0},
                      TypedRow{"int16_scaled", ValueType::kInt16, true, 12.5,
                               kDouble, VC::kDoubleValue, 0},
                      TypedRow{"float32_offset", ValueType::kFloat32, true,
                               273.15, kDouble, VC::kDoubleValue, 0}));

// The birth names each metric with its alias; the death carries no seq.
TEST(SparkplugBirth, NamesEveryMetricAndTheDeathCarriesNoSeq) {
  pb::Payload birth;
  ASSERT_TRUE(birth.ParseFromString(
      DeviceBirth({Record(0, true, 23.5, 1798639340387, Quality::kGood),
                   Record(1, true, 45, 1798639340388, Quality::kGood)},
                  1, 1798639399000)));
  ASSERT_EQ(birth.metrics_size(), 2);
  EXPECT_EQ(birth.metrics(0).name(), "reactor_temp");
  EXPECT_EQ(birth.metrics(0).alias(), 1u);
  EXPECT_EQ(birth.metrics(0).properties().keys_size(), 2);  // Quality, unit
  // Position 1 relies on Quality being written before the unit.
  EXPECT_EQ(birth.metrics(0).properties().values(1).string_value(), "degC");
  EXPECT_EQ(birth.metrics(1).name(), "reactor_sp");
  EXPECT_EQ(birth.metrics(1).alias(), 2u);
  // The second record's unit is empty, so only Quality is left: no unit property is sent with an
  // empty text.
  EXPECT_EQ(birth.metrics(1).properties().keys_size(), 1);

  pb::Payload death;
  // 257 is past what a byte holds, so the sequence wraps round: 257 - 256 gives the 1 expected
  // below.
  ASSERT_TRUE(death.ParseFromString(NodeDeath(BirthDeathSequenceOf(257), 5)));
  EXPECT_FALSE(death.has_seq());
  ASSERT_EQ(death.metrics_size(), 1);
  EXPECT_EQ(death.metrics(0).name(), kBirthDeathSequence);
  EXPECT_EQ(death.metrics(0).long_value(), 1u);
}

}  // namespace
}  // namespace gateway::sparkplug
