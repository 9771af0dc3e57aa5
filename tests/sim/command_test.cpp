// The command language of presets and the control channel: lines in,
// replies out, and what the line answers afterwards.
#include "command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "child_process.h"
#include "control.h"
#include "simulator.h"

namespace {

using instrument::Bytes;
using sim::RunCommand;
using sim::Simulator;

struct Row {
  const char* line;
  const char* reply;  // what the reply begins with
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << '"' << row.line << '"';
}

class CommandReply : public testing::TestWithParam<Row> {};

// Each row on a fresh simulator of stations 1 and 2, whose setpoints
// start at 45 and 50.
TEST_P(CommandReply, OnAFreshSimulator) {
  Simulator s(sim::SimConfig{});
  const std::string reply = RunCommand(s, GetParam().line);
  const std::string expected = GetParam().reply;
  if (expected.empty())
    EXPECT_EQ(reply, "");
  else
    EXPECT_EQ(reply.substr(0, expected.size()), expected) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandReply,
    testing::Values(
        Row{"get 1:SP", "ok 45"}, Row{"SET 1:sp 50.5", "ok 50.5"},
        Row{"set 2:SP -5", "ok 0"},       // clamped to the station's range
        Row{"set 1:SP 1e9", "ok 99999"},  // and above
        Row{"set 1:0:100 12.5", "ok 12.5 00 00 48 41"},
        Row{"set 1:3:7 hex:0a0B0c0D", "ok "},
        Row{"get 1:0:2", "ok 45 00 00 34 42"},  // the parameters as singles
        Row{"get 1:9:9", "ok 0 00 00 00 00"},
        Row{"fault 2 drop=every:3", "ok drop=every:3@2"},
        Row{"fault all late=0.5", "ok late=0.5"},
        Row{"fault all off", "ok 0 off"}, Row{"station 3-4 on", "ok"},
        Row{"station 1,2 hold", "ok"}, Row{"stations", "ok 1 2"},
        Row{"faults", "ok"}, Row{"help", "ok set "}, Row{"", ""},
        Row{"   # a comment", ""}, Row{"get 1:SP  # trailing comment", "ok 45"},
        // Errors: each names what is wrong.
        Row{"set 1:SP", "error: set takes STATION:NAME VALUE"},
        Row{"set 1:SP abc", "error: 'abc' is no number"},
        Row{"set 1:SP nan", "error: 'nan' is no number"},
        Row{"set 1:0:4 x", "error: 'x' is no number (nor hex:XXXXXXXX)"},
        Row{"set 1:0:4 hex:123", "error: hex: takes 8 hex digits"},
        Row{"set 1:0:4 hex:1234567g", "error: hex: takes 8 hex digits"},
        Row{"set 1:XY 1", "error: no parameter 'XY'"},
        Row{"set 300:SP 1", "error: '300:SP' is neither"},
        Row{"get 1:70000:0", "error: area 0 to 65535"},
        Row{"get 1", "error: '1' is neither"},
        Row{"set 9:SP 1", "error: no station 9 (station 9 on adds it)"},
        Row{"station 1 sideways", "error: station takes a LIST"},
        Row{"station 1,9 off", "error: no station 9"},
        Row{"fault 2 drop=every:3@1", "error: the station goes before"},
        Row{"fault 2 melt=1", "error: unknown fault kind in 'melt=1'"},
        Row{"fault 2", "error: fault takes STATION or all"},
        Row{"stations now", "error: stations takes nothing more"},
        Row{"frobnicate", "error: unknown command 'frobnicate' (try help)"}));

Bytes Wire(const sim::Reply& reply) {
  Bytes all;
  for (const sim::Piece& p : reply.pieces) all += p.bytes;
  return all;
}

Bytes Poll(Simulator& s, int station, int parameter, double t = 0) {
  return Wire(s.Handle(instrument::PollRequest(station, parameter), t));
}

TEST(Command, SetValuesAreWhatTheLineAnswers) {
  Simulator s(sim::SimConfig{});
  EXPECT_EQ(RunCommand(s, "set 1:SP 77.5"), "ok 77.5");
  EXPECT_EQ(Poll(s, 1, sim::kSetpoint), instrument::PollAnswer(2, " 77.5"));
  EXPECT_EQ(RunCommand(s, "set 2:0:100 hex:0000C842"), "ok 100 00 00 C8 42");
  instrument::Request read;
  read.kind = 0;
  read.station = 2;
  read.start = 100;
  read.count = 2;
  const Bytes answer = Wire(s.Handle(instrument::BinaryRequest(read), 0));
  ASSERT_EQ(answer.size(), 9u);
  EXPECT_EQ(answer.substr(3, 4), Bytes("\x00\x00\xC8\x42", 4));
}

// Off is as if unplugged, with the values kept; on brings it back or adds
// a station the command line did not name.
TEST(Command, StationsGoOffComeBackAndAppear) {
  Simulator s(sim::SimConfig{});
  RunCommand(s, "set 2:SP 60");
  EXPECT_EQ(RunCommand(s, "station 2 off"), "ok");
  const sim::Reply silent = s.Handle(instrument::PollRequest(2, 2), 0);
  EXPECT_TRUE(silent.pieces.empty());
  EXPECT_EQ(silent.silence, "station off");
  EXPECT_EQ(RunCommand(s, "stations"), "ok 1 2:off");
  RunCommand(s, "station 2 on");
  EXPECT_EQ(Poll(s, 2, sim::kSetpoint), instrument::PollAnswer(2, " 60.0"));

  EXPECT_EQ(Poll(s, 7, 0), "");
  RunCommand(s, "station 7 on");
  EXPECT_EQ(Poll(s, 7, sim::kSetpoint), instrument::PollAnswer(2, " 75.0"));
  EXPECT_EQ(s.StationNumbers(), (std::vector<int>{1, 2, 7}));
}

// A held process stands still however long the time; run lets it go on.
TEST(Command, HoldStopsTheProcess) {
  Simulator s(sim::SimConfig{});
  RunCommand(s, "station 1 hold");
  const Bytes before = Poll(s, 1, sim::kProcessValue, 0);
  EXPECT_EQ(Poll(s, 1, sim::kProcessValue, 60), before);
  EXPECT_EQ(RunCommand(s, "stations"), "ok 1:hold 2");
  RunCommand(s, "station 1 run");
  EXPECT_NE(Poll(s, 1, sim::kProcessValue, 120), before);
}

TEST(Command, FaultRulesComeAndGo) {
  Simulator s(sim::SimConfig{});
  RunCommand(s, "fault 1 drop=every:2");
  std::string seen;
  for (int i = 0; i < 4; ++i) seen += Poll(s, 1, 0).empty() ? '-' : 'a';
  EXPECT_EQ(seen, "a-a-");
  EXPECT_FALSE(Poll(s, 2, 0).empty());  // station 2's requests are not seen
  EXPECT_EQ(RunCommand(s, "fault 1 off"), "ok 1 off");
  EXPECT_FALSE(Poll(s, 1, 0).empty());
  EXPECT_FALSE(Poll(s, 1, 0).empty());
}

// A rule given at start and the same rule given as the first command
// draw the same faults: runs stay repeatable either way.
TEST(Command, ARuleAddedByCommandDrawsAsAnOptionDoes) {
  sim::SimConfig withRule;
  std::string error;
  withRule.faults.push_back(*sim::ParseFaultRule("drop=0.5", &error));
  Simulator a(withRule), b(sim::SimConfig{});
  RunCommand(b, "fault all drop=0.5");
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(Poll(a, 1, 0).empty(), Poll(b, 1, 0).empty()) << i;
}

// The wrong station that answers is one that is on.
TEST(Command, AWrongAnswerComesFromAStationThatIsOn) {
  sim::SimConfig config;
  config.stations = {1, 2, 3};
  Simulator s(config);
  RunCommand(s, "station 2 off");
  RunCommand(s, "fault 1 wrong=1");
  const sim::Reply reply = s.Handle(instrument::PollRequest(1, 0), 0);
  ASSERT_TRUE(reply.fault.has_value());
  EXPECT_EQ(reply.fault->details.asStation, 3);
}

TEST(Preset, CarriesOutEachLineAndNamesTheOneThatFails) {
  testsupport::ScratchDir dir;
  const std::string path = dir.File("plant.txt");
  std::ofstream(path) << "# the cold store\nstation 5 on\nset 5:SP 12\n";
  Simulator s(sim::SimConfig{});
  std::string error;
  ASSERT_TRUE(sim::LoadPreset(path, s, &error)) << error;
  EXPECT_EQ(RunCommand(s, "get 5:SP"), "ok 12");

  std::ofstream(path) << "set 1:SP 1\n\nset 1:QQ 2\nset 1:SP 3\n";
  EXPECT_FALSE(sim::LoadPreset(path, s, &error));
  EXPECT_EQ(error, path + ":3: no parameter 'QQ'");
  EXPECT_FALSE(sim::LoadPreset(dir.File("none.txt"), s, &error));
  EXPECT_EQ(error, "cannot read the preset " + dir.File("none.txt") +
                       ": No such file or directory");
}

}  // namespace
