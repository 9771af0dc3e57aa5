// The outbox between the exchange loop and the broker's network thread:
// bounded, in order, and when full it gives up a topic's older retained
// values before anything else.
#include "outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

OutgoingMessage Message(const std::string& topic, const std::string& payload,
                        bool retain = true) {
  OutgoingMessage m;
  m.topic = topic;
  m.payload = payload;
  m.retain = retain;
  return m;
}

// "topic=payload" of every message, front first.
std::vector<std::string> Drain(Outbox& box) {
  std::vector<OutgoingMessage> taken;
  box.TakeFront(box.size(), &taken);
  std::vector<std::string> out;
  for (const OutgoingMessage& m : taken)
    out.push_back(m.topic + "=" + m.payload + (m.awaited ? "!" : ""));
  return out;
}

TEST(Outbox, KeepsTheOrderAndHandsOutAtMostWhatIsAsked) {
  Outbox box(8);
  for (const char* p : {"1", "2", "3"}) box.Add(Message("a", p));
  box.Add(Message("r", "x", false));
  std::vector<OutgoingMessage> taken;
  box.TakeFront(2, &taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].payload, "1");
  EXPECT_EQ(taken[1].payload, "2");
  EXPECT_EQ(Drain(box), (std::vector<std::string>{"a=3", "r=x"}));
  EXPECT_EQ(box.replaced() + box.dropped(), 0);
}

struct FullCase {
  const char* name;
  std::vector<OutgoingMessage> queued;  // fills the outbox of 4
  OutgoingMessage added;
  std::vector<std::string> after;
  long replaced, dropped;
};
void PrintTo(const FullCase& row, std::ostream* os) { *os << row.name; }

class OutboxFull : public testing::TestWithParam<FullCase> {};

TEST_P(OutboxFull, GivesUpOlderValuesOfATopicFirst) {
  const FullCase& row = GetParam();
  Outbox box(4);
  for (const OutgoingMessage& m : row.queued) box.Add(m);
  box.Add(row.added);
  EXPECT_EQ(Drain(box), row.after);
  EXPECT_EQ(box.replaced(), row.replaced);
  EXPECT_EQ(box.dropped(), row.dropped);
}

OutgoingMessage Awaited(OutgoingMessage m) {
  m.awaited = true;
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutboxFull,
    testing::Values(
        FullCase{"OlderValuesReplaced",
                 {Message("a", "1"), Message("b", "1"), Message("a", "2"),
                  Message("a", "3")},
                 Message("c", "1"),
                 {"b=1", "a=3", "c=1"},
                 2,
                 0},
        FullCase{"ResultsAreNeverReplaced",
                 {Message("r", "1", false), Message("r", "2", false),
                  Message("a", "1"), Message("a", "2")},
                 Message("b", "1"),
                 {"r=1", "r=2", "a=2", "b=1"},
                 1,
                 0},
        FullCase{"NoOlderValueLeavesTheNewMessageOut",
                 {Message("a", "1"), Message("b", "1"), Message("c", "1"),
                  Message("r", "1", false)},
                 Message("d", "1"),
                 {"a=1", "b=1", "c=1", "r=1"},
                 0,
                 1},
        FullCase{"AWaitPassesToTheNewerValueOfItsTopic",
                 {Awaited(Message("s", "online")), Message("a", "1"),
                  Message("s", "offline"), Message("a", "2")},
                 Message("b", "1"),
                 {"s=offline!", "a=2", "b=1"},
                 2,
                 0}),
    [](const testing::TestParamInfo<FullCase>& i) { return i.param.name; });

// A full outbox of distinct topics is not searched on every message, yet
// is searched again once a quarter of its room has come since.
TEST(Outbox, SearchesAFullQueueAgainAfterAQuarterOfItsRoom) {
  Outbox box(8);
  for (int i = 0; i < 8; ++i) box.Add(Message("t" + std::to_string(i), "1"));
  box.Add(Message("t0", "2"));
  EXPECT_EQ(box.replaced(), 1);
  box.Add(Message("t1", "2"));  // searched a moment ago: left out
  EXPECT_EQ(box.dropped(), 1);
  box.Add(Message("t2", "2"));  // a quarter of the room since: searched
  EXPECT_EQ(box.replaced(), 2);
  EXPECT_EQ(Drain(box),
            (std::vector<std::string>{"t1=1", "t3=1", "t4=1", "t5=1", "t6=1",
                                      "t7=1", "t0=2", "t2=2"}));
}

}  // namespace
}  // namespace gateway
