// Results a client can match: over MQTT 5 a set's result goes to the
// response topic it named, with its correlation data; over 3.1.1 the id in
// its payload comes back in the result. A set on a name longer than any
// variable's gets no result, whose topic would only echo the name.
#include "gateway_fixture.h"

namespace gwtest {
namespace {

const std::string kAnswers = "client/7/answers";

class SetResults : public GatewayTest {
 protected:
  void StartAll(Subscriber& client, const std::string& broker = "") {
    StartBroker();
    StartSimulator();
    ASSERT_TRUE(client.Connect(port_));
    StartGateway(WriteConfig(ExampleConfigWithBroker(broker)));
    ASSERT_TRUE(client.WaitForPayload(kStatus, "online", 10)) << GatewayLog();
    ASSERT_TRUE(client.WaitFor(
        kSp, [](const std::string&) { return true; }, 5));
  }
};

TEST_F(SetResults, OverMqtt5TheResultGoesWhereTheSetAskedWithItsCorrelation) {
  Subscriber client(true);
  StartAll(client, "  protocol: 5\n");
  struct Row {
    const char* payload;
    std::string correlation;  // binary, as a client may make it
    bool ok;
  };
  const std::vector<Row> rows = {
      {"42.5", std::string("\x00req-1\xff", 7), true},
      {"500", "req-2", false},  // above max: refused, answered the same way
  };
  for (const Row& row : rows) {
    const std::size_t before = client.Messages(kAnswers).size();
    client.Request(kSp + "/set", row.payload, kAnswers, row.correlation);
    ASSERT_TRUE(client.WaitForCount(kAnswers, before + 1, 5)) << GatewayLog();
    const Message m = client.Messages(kAnswers).back();
    EXPECT_EQ(m.correlation, row.correlation) << row.payload;
    EXPECT_EQ(Json(m.payload).value("ok").toBool(!row.ok), row.ok) << m.payload;
  }
  // A response topic under the gateway's prefix would let any client make
  // the gateway publish there: refused, on the variable's result topic.
  client.Request(kSp + "/set", "42", kTemp, "req-3");
  ASSERT_TRUE(client.WaitForCount(kSp + "/set/result", 1, 5)) << GatewayLog();
  const Message refused = client.Messages(kSp + "/set/result")[0];
  EXPECT_EQ(refused.correlation, "req-3");
  EXPECT_NE(refused.payload.find("lies under the gateway's prefix"),
            std::string::npos)
      << refused.payload;
  for (const Message& m : client.Messages(kTemp))
    EXPECT_TRUE(Json(m.payload).contains("quality")) << m.payload;
  EXPECT_EQ(client.Messages(kSp + "/set/result").size(), 1u);
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

TEST_F(SetResults, OverMqtt311TheIdOfTheSetComesBackInItsResult) {
  StartAll(sub_);
  struct Row {
    const char* payload;
    const char* id;
    bool ok;
  };
  const std::vector<Row> rows = {
      {R"({"value": 42, "id": "req-7"})", "req-7", true},
      {R"({"id": "x\"y\u00e9", "value": 500})", "x\"y\xc3\xa9", false},
      {R"({"id": "a", "value": "42"})", "a", false},  // no number
  };
  const std::string results = kSp + "/set/result";
  for (const Row& row : rows) {
    const std::size_t before = sub_.Messages(results).size();
    sub_.Publish(kSp + "/set", row.payload);
    ASSERT_TRUE(sub_.WaitForCount(results, before + 1, 5)) << row.payload;
    const QJsonObject o = Json(sub_.Messages(results).back().payload);
    EXPECT_EQ(o.value("id").toString().toStdString(), row.id) << row.payload;
    EXPECT_EQ(o.value("ok").toBool(!row.ok), row.ok) << row.payload;
  }
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

TEST_F(SetResults, ASetOnANameLongerThanAnyIsDroppedWithoutAResult) {
  StartAll(sub_);
  const std::string longName(200, 'x');
  for (int i = 0; i < 3; ++i)
    sub_.Publish(std::string(kPrefix) + "/" + longName + "/set", "1");
  // A short unknown name is still answered: a typo is told. Its result
  // comes after the long ones were handled.
  sub_.Publish(std::string(kPrefix) + "/no_such/set", "1");
  ASSERT_TRUE(
      sub_.WaitForCount(std::string(kPrefix) + "/no_such/set/result", 1, 5));
  for (const Message& m : sub_.All())
    EXPECT_EQ(m.topic.find(longName + "/set/result"), std::string::npos);
  EXPECT_TRUE(WaitForLog("200 bytes, longer than any variable's", 2))
      << GatewayLog();
  EXPECT_EQ(CountOf(GatewayLog(), "longer than any variable's"), 1)
      << GatewayLog();
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
}

}  // namespace
}  // namespace gwtest
