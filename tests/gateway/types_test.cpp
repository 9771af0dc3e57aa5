// Typed register pairs with the real parts: the simulator holds a pair's
// bytes (a preset), the gateway publishes the value its type, byte order
// and scaling give, and a set puts on the line the bytes that stand for
// it, read back as the value asked for.
#include <fstream>

#include "gateway_fixture.h"
#include "instrument.h"
#include "values.h"

namespace gwtest {
namespace {

struct TypeRow {
  const char* name;
  const char* keys;     // the variable's keys that say how its pair reads
  const char* preset;   // the pair's bytes as the simulator sends them
  double value;         // what the gateway publishes of them
  const char* set;      // a set's payload
  double readBack;      // the value published once the set is done
  const char* written;  // the bytes the write frame carries
};

void PrintTo(const TypeRow& row, std::ostream* os) { *os << row.name; }

class TypedPair : public GatewayTest,
                  public ::testing::WithParamInterface<TypeRow> {};

TEST_P(TypedPair, ReadsAndWritesAsItsType) {
  const TypeRow& row = GetParam();
  const std::string preset = dir_.File("pair.txt");
  std::ofstream(preset) << "set 1:0:100 hex:" << row.preset << "\n";
  StartBroker();
  StartSimulator({"--preset", preset});
  ASSERT_TRUE(sub_.Connect(port_));
  StartGateway(WriteConfig(
      BinaryConfig("      - {name: pair, station: 1, register: \"0:100:2\", "
                   "writable: true, " +
                   std::string(row.keys) + "}\n")));
  const std::string topic = std::string(kPrefix) + "/pair";
  Message first;
  ASSERT_TRUE(sub_.WaitFor(
      topic,
      [](const std::string& p) { return !Json(p).value("value").isNull(); }, 10,
      &first))
      << GatewayLog();
  EXPECT_EQ(Json(first.payload).value("value").toDouble(), row.value)
      << first.payload;

  sub_.Publish(topic + "/set", row.set);
  ASSERT_TRUE(sub_.WaitForCount(topic + "/set/result", 1, 10)) << GatewayLog();
  const QJsonObject result =
      Json(sub_.Messages(topic + "/set/result")[0].payload);
  EXPECT_TRUE(result.value("ok").toBool())
      << sub_.Messages(topic + "/set/result")[0].payload;
  EXPECT_EQ(result.value("sent").toDouble(), row.readBack);
  EXPECT_TRUE(sub_.WaitFor(
      topic,
      [&](const std::string& p) {
        return Json(p).value("value").toDouble() == row.readBack;
      },
      10))
      << GatewayLog();
  EXPECT_EQ(StopGateway(), 0);
  StopSimulator();
  EXPECT_EQ(WrittenPayloads(SimulatorLog()),
            std::vector<std::string>{row.written});
}

// The pair 9C FF 34 12 in the instruments' order (DCBA) is the word
// 0x1234FF9C; a half or a bit written keeps the rest of the word.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedPair,
    ::testing::Values(
        TypeRow{"float32_ABCD", "type: float32, byte_order: ABCD", "41480000",
                12.5, "40.25", 40.25, "42 21 00 00"},
        TypeRow{"int32_scaled", "type: int32, byte_order: ABCD, scale: 0.5",
                "FFFFFF9C", -50, "-7.5", -7.5, "FF FF FF F1"},
        TypeRow{"uint32_beyond_a_single", "type: uint32", "FEFFFFFF",
                4294967294.0, "4000000001", 4000000001.0, "01 28 6B EE"},
        TypeRow{"int16_low_half_scaled",
                "type: int16, scale: 0.1, offset: 0, unit: \"m3/h\"",
                "9CFF3412", -10, "12.34", 12.3, "7B 00 34 12"},
        TypeRow{"uint16_high_half_BADC",
                "type: uint16, half: high, byte_order: BADC", "CDAB3412",
                0xABCD, "7", 7, "07 00 34 12"},
        TypeRow{"bool_bit_5", "type: bool, bit: 5", "21000080", 1, "0", 0,
                "01 00 00 80"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace gwtest
