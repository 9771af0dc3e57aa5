#include "faults.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <string>
#include <vector>

#include "json_lines.h"
#include "sim/report.h"
#include "simulator.h"

namespace {

using instrument::Bytes;
using sim::FaultInjector;
using sim::FaultKind;
using sim::FaultRule;

TEST(FaultRule, ParsesRuleTexts) {
  const struct {
    const char* text;
    FaultKind kind;
    double rate;
    int every;
    int station;
  } good[] = {
      {"corrupt=0.05", FaultKind::kCorrupt, 0.05, 0, -1},
      {"drop=every:7", FaultKind::kDrop, 0, 7, -1},
      {"late=0.1@2", FaultKind::kLate, 0.1, 0, 2},
      {"split=every:1@0", FaultKind::kSplit, 0, 1, 0},
      {"wrong=1", FaultKind::kWrong, 1, 0, -1},
      {"junk=0", FaultKind::kJunk, 0, 0, -1},
      {"short=every:3@99", FaultKind::kShort, 0, 3, 99},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto rule = sim::ParseFaultRule(c.text, &error);
    ASSERT_TRUE(rule) << error;
    EXPECT_EQ(rule->kind, c.kind);
    EXPECT_DOUBLE_EQ(rule->rate, c.rate);
    EXPECT_EQ(rule->every, c.every);
    EXPECT_EQ(rule->station, c.station);
  }
  for (const char* bad :
       {"corrupt", "corrupt=", "lost=0.1", "drop=1.5", "drop=-0.1",
        "drop=every:0", "drop=every:x", "drop=0.1@", "drop=0.1@256",
        "drop=0.1@-1", "drop=0.1x", "=0.1"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(sim::ParseFaultRule(bad, &error));
    EXPECT_FALSE(error.empty());
  }
}

// The faults chosen for requests to stations 1 and 2 in turn.
std::vector<int> Decisions(std::uint64_t seed,
                           const std::vector<FaultRule>& rules, int requests) {
  FaultInjector injector(seed, rules);
  std::vector<int> out;
  for (int i = 0; i < requests; ++i) {
    const auto kind = injector.Decide(1 + i % 2);
    out.push_back(kind ? int(*kind) : -1);
  }
  return out;
}

TEST(FaultInjector, SameSeedSameFaults) {
  const std::vector<FaultRule> rules = {{FaultKind::kCorrupt, 0.2, 0, -1},
                                        {FaultKind::kLate, 0.3, 0, 2}};
  const auto first = Decisions(42, rules, 2000);
  EXPECT_EQ(Decisions(42, rules, 2000), first);
  EXPECT_NE(Decisions(43, rules, 2000), first);
}

TEST(FaultInjector, RateIsKept) {
  const auto decisions = Decisions(7, {{FaultKind::kDrop, 0.1, 0, -1}}, 20000);
  const auto fired =
      std::count(decisions.begin(), decisions.end(), int(FaultKind::kDrop));
  // 2000 expected; four standard deviations are about 170.
  EXPECT_NEAR(double(fired), 2000.0, 170.0);
  EXPECT_EQ(std::count(decisions.begin(), decisions.end(), -1), 20000 - fired);
}

TEST(FaultInjector, EveryNthRequestOfItsStation) {
  // Requests alternate between stations 1 and 2: the third request to
  // station 2 is the sixth in all.
  const auto decisions = Decisions(1, {{FaultKind::kDrop, 0, 3, 2}}, 24);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(decisions[std::size_t(i)],
              i % 6 == 5 ? int(FaultKind::kDrop) : -1)
        << "request " << i + 1;
}

// When two rules fire the first wins, and the other's count goes on as if
// alone.
TEST(FaultInjector, FirstRuleWinsWithoutShiftingTheOthers) {
  const auto decisions = Decisions(
      1, {{FaultKind::kDrop, 0, 2, -1}, {FaultKind::kCorrupt, 0, 3, -1}}, 12);
  const int d = int(FaultKind::kDrop), c = int(FaultKind::kCorrupt);
  EXPECT_EQ(decisions,
            (std::vector<int>{-1, d, c, d, -1, d, -1, d, c, d, -1, d}));

  // A rate rule behind another gives the same answers as behind one that
  // never fires.
  const FaultRule corrupt{FaultKind::kCorrupt, 0.3, 0, -1};
  const auto quiet = Decisions(5, {{FaultKind::kDrop, 0, 0, -1}, corrupt}, 400);
  const auto busy =
      Decisions(5, {{FaultKind::kDrop, 0.5, 0, -1}, corrupt}, 400);
  int dropped = 0;
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    if (busy[i] == d) {
      ++dropped;
      continue;
    }
    EXPECT_EQ(busy[i], quiet[i]) << "request " << i + 1;
  }
  EXPECT_GT(dropped, 100);
}

Bytes Joined(const sim::ShapedAnswer& shaped) {
  Bytes all;
  for (const auto& p : shaped.pieces) all += p.bytes;
  return all;
}

// Each fault spoils the answer the way it says, whatever the draws.
TEST(ShapeAnswer, SpoilsTheAnswerAsNamed) {
  const Bytes answer = instrument::PollAnswer(2, " 45.0");
  const sim::Timing timing{1500, 30};
  sim::Random random(3);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto corrupt =
        ShapeAnswer(FaultKind::kCorrupt, answer, timing, random);
    const Bytes changed = Joined(corrupt);
    ASSERT_EQ(changed.size(), answer.size());
    int differ = 0;
    for (std::size_t i = 0; i < answer.size(); ++i)
      differ += changed[i] != answer[i];
    EXPECT_EQ(differ, 1);
    EXPECT_EQ(changed[0], answer[0]);  // byte 0 is outside the check
    EXPECT_NE(instrument::XorOf(changed, 1, 9), (unsigned char)changed[9]);

    const Bytes cut =
        Joined(ShapeAnswer(FaultKind::kShort, answer, timing, random));
    EXPECT_FALSE(cut.empty());
    EXPECT_LT(cut.size(), answer.size());
    EXPECT_EQ(answer.compare(0, cut.size(), cut), 0);

    const auto split = ShapeAnswer(FaultKind::kSplit, answer, timing, random);
    EXPECT_EQ(Joined(split), answer);
    EXPECT_GE(split.pieces.size(), 2u);
    EXPECT_LE(split.pieces.size(), 4u);
    for (std::size_t i = 0; i < split.pieces.size(); ++i) {
      EXPECT_FALSE(split.pieces[i].bytes.empty());
      EXPECT_EQ(split.pieces[i].delayMs, i == 0 ? 0 : 30);
    }

    const auto junk = ShapeAnswer(FaultKind::kJunk, answer, timing, random);
    ASSERT_EQ(junk.pieces.size(), 2u);
    EXPECT_GE(junk.pieces[0].bytes.size(), 1u);
    EXPECT_LE(junk.pieces[0].bytes.size(), 8u);
    EXPECT_EQ(junk.pieces[1].bytes, answer);
  }
  const auto late = ShapeAnswer(FaultKind::kLate, answer, timing, random);
  ASSERT_EQ(late.pieces.size(), 1u);
  EXPECT_EQ(late.pieces[0].delayMs, 1500);
  EXPECT_EQ(late.pieces[0].bytes, answer);
  EXPECT_TRUE(
      ShapeAnswer(FaultKind::kDrop, answer, timing, random).pieces.empty());
  // A single ACK cut short leaves nothing.
  EXPECT_TRUE(ShapeAnswer(FaultKind::kShort, Bytes(1, '\x06'), timing, random)
                  .pieces.empty());
}

// The same seed and requests give the same fault log, details included.
TEST(Simulator, FaultLogRepeatsForASeed) {
  auto run = [](std::uint64_t seed) {
    sim::SimConfig config;
    config.seed = seed;
    for (const char* text :
         {"corrupt=0.1", "split=0.1", "junk=0.1@2", "short=every:9"}) {
      std::string error;
      config.faults.push_back(*sim::ParseFaultRule(text, &error));
    }
    sim::Simulator s(config);
    std::string log;
    for (int i = 0; i < 300; ++i) {
      const auto reply =
          s.Handle(instrument::PollRequest(1 + i % 2, i % 46), i * 0.1);
      if (reply.fault) log += sim::FaultLine(*reply.fault) + "\n";
    }
    return log;
  };
  const std::string log = run(11);
  EXPECT_EQ(run(11), log);
  EXPECT_NE(run(12), log);
  int cuts = 0, junk = 0;
  for (const QJsonObject& fault : testsupport::JsonObjects(log)) {
    const std::string kind = fault["fault"].toString().toStdString();
    if (kind == "short") {
      ++cuts;
      EXPECT_GE(fault["kept"].toInt(-1), 0);
      EXPECT_EQ(fault["of"].toInt(), 10);
    } else if (kind == "junk") {
      ++junk;
      EXPECT_EQ(fault["station"].toInt(), 2);  // the rule's station
      EXPECT_FALSE(fault["junk"].toString().isEmpty());
    }
  }
  EXPECT_GT(cuts, 0) << log;
  EXPECT_GT(junk, 0) << log;
}

// Every kind's details, as the fault log writes them.
TEST(FaultLine, EachKindWithItsDetails) {
  sim::FaultEvent e;
  e.request = 7;
  e.station = 2;
  e.type = instrument::FrameType::kBinaryRead;
  const struct {
    FaultKind kind;
    QJsonObject members;  // beyond request, station, type and fault
  } rows[] = {
      {FaultKind::kCorrupt, {{"byte", 3}, {"from", "41"}, {"to", "C1"}}},
      {FaultKind::kDrop, {}},
      {FaultKind::kShort, {{"kept", 6}, {"of", 10}}},
      {FaultKind::kSplit, {{"pieces", QJsonArray{3, 7}}, {"gap_ms", 20}}},
      {FaultKind::kLate, {{"delay_ms", 1000}}},
      {FaultKind::kJunk, {{"junk", "A1 07"}}},
      {FaultKind::kWrong, {{"as_station", 3}}},
  };
  e.details.byte = 3;
  e.details.from = "A";
  e.details.to = "\xC1";
  e.details.kept = 6;
  e.details.of = 10;
  e.details.pieces = {3, 7};
  e.details.gapMs = 20;
  e.details.delayMs = 1000;
  e.details.junk = "\xA1\x07";
  e.details.asStation = 3;
  for (const auto& row : rows) {
    e.kind = row.kind;
    QJsonObject expected = row.members;
    expected["request"] = 7;
    expected["station"] = 2;
    expected["type"] = "binary_read";
    expected["fault"] = sim::FaultName(row.kind);
    EXPECT_EQ(testsupport::JsonObject(sim::FaultLine(e)), expected)
        << sim::FaultLine(e);
  }
}

}  // namespace
