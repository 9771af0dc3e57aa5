// The real zumik-poll program against instruments on a pty pair made here:
// cyclic reads of two stations, writes read back, failures, stopping, and
// the exit codes. Each run stops by itself within seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "instrument_model.h"
#include "poll_program.h"
#include "pty_instrument.h"
#include "zumik.h"

namespace {

using namespace polltest;

PollStatistics ParseStatistics(const std::string& err) {
  return testsupport::ParsePollStatistics(err);
}

TEST(PollEndToEnd, AsciiPollsTwoStationsAndReadsAWriteBack) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.stations = {1, 2};
    m.SetParameter(1, 0, 12.5);
    m.SetParameter(2, 0, 37.5);
    m.SetParameter(2, 1, 0.1);
    return 0;
  });
  // 33.3 is the value a truncating write frame gets wrong when sent as is.
  const RunResult r =
      RunPoll({"--json", "-c", "3", "-i", "0", "-w", "1:SP=33.3", inst.device(),
               "1:PV", "1:SP", "2:PV", "2:OP"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const auto polls = ByVariable(r.out, "poll");
  const std::map<std::string, float> expected = {
      {"1:PV", 12.5f}, {"1:SP", 33.3f}, {"2:PV", 37.5f}, {"2:OP", 0.1f}};
  for (const auto& e : expected) {
    const auto found = polls.find(e.first);
    ASSERT_NE(found, polls.end()) << e.first;
    ASSERT_EQ(found->second.size(), 3u) << e.first;  // one per pass
    for (const QJsonObject& line : found->second) {
      EXPECT_EQ(JsonText(line["status"]), "ok") << e.first;
      const std::vector<double> values = JsonNumbers(line["values"]);
      ASSERT_EQ(values.size(), 1u) << e.first;
      EXPECT_EQ(float(values[0]), e.second) << e.first;
    }
    EXPECT_EQ(found->second.back()["exchanges"].toInt(), 3);
  }
  const auto writes = ByVariable(r.out, "write");
  ASSERT_EQ(writes.count("1:SP"), 1u);
  EXPECT_EQ(JsonText(writes.at("1:SP")[0]["status"]), "ok");
  // The instrument took the value from the frame; the polls read it back.
  EXPECT_DOUBLE_EQ(
      inst.With([](InstrumentModel& m) { return m.Parameter(1, 2); }), 33.3);

  const PollStatistics s = ParseStatistics(r.err);
  ASSERT_TRUE(s.found) << r.err;
  EXPECT_EQ(s.exchanges, 1 + 3 * 4);  // the write, then three passes of four
  EXPECT_EQ(s.failures, 0);
  EXPECT_EQ(s.retries, 0);
}

TEST(PollEndToEnd, BinaryPollsRegistersAndReadsAWriteBack) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.stations = {1, 2};
    m.SetSlot(1, 0, 0, instrument::Bytes(SingleBytes(1.25f).constData(), 4));
    m.SetSlot(1, 0, 1, instrument::Bytes(SingleBytes(-2.5f).constData(), 4));
    m.SetSlot(2, 0, 10, instrument::Bytes(SingleBytes(100.0f).constData(), 4));
    m.SetSlot(2, 3, 7, instrument::Bytes("\x01\x02\x03\x04", 4));
    return 0;
  });
  const RunResult r = RunPoll({"-B", "-R", "8", "--csv", "-c", "2", "-i", "0",
                               "-w", "2:0:20:2=6.75", inst.device(), "1:0:0:4",
                               "2:0:10:2", "2:0:20:2", "2:3:7:2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::vector<std::string> rows = Lines(r.out);
  ASSERT_FALSE(rows.empty());
  // The columns are the JSON records' field names.
  const std::vector<std::string> header = CsvCells(rows[0]);
  const auto column = [&header](const std::string& name) {
    return CsvColumn(header, name);
  };
  for (const char* name : {"op", "var", "status", "values", "bytes"})
    ASSERT_LT(column(name), header.size()) << name;
  std::map<std::string, std::vector<std::string>> values;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> f = CsvCells(rows[i]);
    ASSERT_EQ(f.size(), header.size()) << rows[i];
    EXPECT_EQ(f[column("status")], "ok") << rows[i];
    const std::string& decoded = f[column("values")];
    values[f[column("op")] + " " + f[column("var")]].push_back(
        decoded.empty() ? f[column("bytes")] : decoded);
  }
  const std::map<std::string, std::string> expected = {
      {"poll 1:0:0:4", "1.25 -2.5"},
      {"poll 2:0:10:2", "100"},
      {"poll 2:0:20:2", "6.75"},
      {"poll 2:3:7:2", "01 02 03 04"},  // not cached: taken from the answer
      {"write 2:0:20:2", "6.75"}};
  for (const auto& e : expected) {
    ASSERT_EQ(values.count(e.first), 1u) << e.first;
    EXPECT_EQ(values[e.first].back(), e.second) << e.first;
    EXPECT_EQ(values[e.first].size(), e.first[0] == 'p' ? 2u : 1u) << e.first;
  }
  EXPECT_EQ(inst.With([](InstrumentModel& m) { return m.Slot(2, 0, 20); }),
            instrument::Bytes(SingleBytes(6.75f).constData(), 4));
  EXPECT_EQ(ParseStatistics(r.err).exchanges, 1 + 2 * 4);
}

TEST(PollEndToEnd, SilentStationFailsForGoodAndExitsOne) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.stations = {1};
    return 0;
  });
  const RunResult r =
      RunPoll({"--json", "-t", "50", "-r", "1", "-c", "2", "-i", "0", "-o",
               "3:OP", inst.device(), "1:PV", "3:PV"});
  EXPECT_EQ(r.exitCode, 1) << r.err;

  const auto reads = ByVariable(r.out, "read");
  ASSERT_EQ(reads.count("3:OP"), 1u) << r.out;
  EXPECT_EQ(JsonText(reads.at("3:OP")[0]["status"]), "failed");
  const auto polls = ByVariable(r.out, "poll");
  ASSERT_EQ(polls.count("3:PV"), 1u);
  for (const QJsonObject& line : polls.at("3:PV")) {
    EXPECT_EQ(JsonText(line["status"]), "failed");
    // No answer, from a cyclic read (hostWord0 0).
    EXPECT_EQ(line["code"].toInt(), ZUMIK_FAIL_NO_ANSWER + 1);
  }
  ASSERT_EQ(polls.count("1:PV"), 1u);
  EXPECT_EQ(JsonText(polls.at("1:PV").back()["status"]), "ok");

  // Each of the three failures took one repeat: two exchanges apiece, plus
  // the two good polls of station 1.
  const PollStatistics s = ParseStatistics(r.err);
  EXPECT_EQ(s.exchanges, 3 * 2 + 2);
  EXPECT_EQ(s.failures, 3);
  EXPECT_EQ(s.retries, 3);
}

TEST(PollEndToEnd, TraceShowsFramesAnswersAndVerdicts) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.SetParameter(1, 0, 12.5);
    return 0;
  });
  const RunResult r =
      RunPoll({"-T", "--table", "-c", "1", "-i", "0", inst.device(), "1:PV"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("tx 04 30 30 31 31 50 56 05\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("rx 02 50 56 20 31 32 2E 35 03 3D  result 1 done  "),
            std::string::npos)
      << r.err;
  // Away from a terminal the table is printed once, at the end.
  EXPECT_NE(r.out.find("VARIABLE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1:PV"), std::string::npos);
  EXPECT_NE(r.out.find("12.5"), std::string::npos);
}

TEST(PollEndToEnd, DurationAndSignalsStopCleanly) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  const RunResult timed = RunPoll({"-q", "-D", "0.5", inst.device(), "1:PV"});
  EXPECT_EQ(timed.exitCode, 0) << timed.err;
  EXPECT_EQ(timed.out, "");  // quiet
  EXPECT_GT(ParseStatistics(timed.err).exchanges, 0);

  for (int signal : {SIGINT, SIGTERM}) {
    ChildProcess child;
    ASSERT_TRUE(child.Start({kPoll, "--json", inst.device(), "1:PV", "2:PV"}));
    ASSERT_TRUE(child.WaitForOutput("\"var\":\"2:PV\"", 10)) << child.err();
    child.Signal(signal);
    EXPECT_EQ(child.Wait(10), 0) << "signal " << signal << ": " << child.err();
    EXPECT_TRUE(ParseStatistics(child.err()).found) << child.err();
  }
}

TEST(PollEndToEnd, ExitCodesOfUsageAndOpenErrors) {
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    const char* message;  // a part of standard error
  } rows[] = {
      {{"-R", "0", "/dev/x", "1:PV"}, 2, "--help"},
      {{"/dev/x"}, 2, "nothing to do"},
      // The driver refuses what the ASCII write frame cannot show; that is
      // found before the port is opened.
      {{"-w", "1:SP=1200", "/nonexistent/tty"}, 2, "refused"},
      {{"--library", "/nonexistent/libzumik.so.1", "/dev/x", "1:PV"},
       3,
       "cannot load"},
      {{"/nonexistent/tty", "1:PV"}, 3, "cannot open the port"},
      {{"/dev/null", "1:PV"}, 3, "not a terminal"},
  };
  for (const Row& row : rows) {
    const RunResult r = RunPoll(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
  const RunResult help = RunPoll({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Examples"), std::string::npos);
}

TEST(PollEndToEnd, HostGuideExampleRuns) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.SetParameter(1, 0, 12.5);
    m.SetParameter(2, 0, 37.5);
    return 0;
  });
  const RunResult r = testsupport::RunProgram(
      {ZUMIK_EXAMPLE_PATH, inst.device(), ZUMIK_LIBRARY_PATH, "5"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("station 1 index 2 write: result 1"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("station 1 PV 12.5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("station 2 PV 37.5\n"), std::string::npos) << r.out;
  EXPECT_DOUBLE_EQ(
      inst.With([](InstrumentModel& m) { return m.Parameter(1, 2); }), 25.5);
}

}  // namespace

namespace {

// When each pass began: the times of the records of its first variable.
std::vector<double> PassStarts(const std::string& out) {
  std::vector<double> starts;
  auto polls = ByVariable(out, "poll");
  for (const QJsonObject& line : polls["1:PV"])
    starts.push_back(line["t"].toDouble());
  return starts;
}

// A pass of 1:PV and a silent 3:PV takes the timeout, 150 ms (no guard
// after it: nothing comes late).
RunResult RunSlowPasses(const PtyInstrument& inst,
                        std::vector<std::string> timing) {
  std::vector<std::string> args = {"--json", "--guard",     "0",    "-t",
                                   "150",    "-r",          "0",    "-c",
                                   "3",      inst.device(), "1:PV", "3:PV"};
  args.insert(args.end(), timing.begin(), timing.end());
  return RunPoll(args);
}

TEST(PollEndToEnd, IntervalIsThePeriodOfThePassesAndPauseThePause) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.stations = {1};
    return 0;
  });
  const RunResult period = RunSlowPasses(inst, {"-i", "300"});
  std::vector<double> t = PassStarts(period.out);
  ASSERT_EQ(t.size(), 3u) << period.out;
  for (std::size_t i = 1; i < t.size(); ++i) {
    EXPECT_GE(t[i] - t[i - 1], 0.29);
    EXPECT_LT(t[i] - t[i - 1], 0.44) << "the pass's own time was added";
  }
  EXPECT_EQ(period.err.find("longer than -i"), std::string::npos) << period.err;

  const RunResult pause = RunSlowPasses(inst, {"-i", "300", "--pause"});
  t = PassStarts(pause.out);
  ASSERT_EQ(t.size(), 3u) << pause.out;
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 0.44);

  // Passes longer than the period start the next at once, counted.
  const RunResult overrun = RunSlowPasses(inst, {"-i", "50"});
  EXPECT_NE(overrun.err.find("warning: pass 1 took "), std::string::npos)
      << overrun.err;
  EXPECT_NE(overrun.err.find(", 2 passes longer than -i"), std::string::npos)
      << overrun.err;
}

// The trace stamps the frame when it goes out and the answer when it is
// in: a silent station's "(nothing)" comes the timeout after its frame.
TEST(PollEndToEnd, TraceStampsFramesAndAnswersWhenTheyHappen) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.stations = {1};
    return 0;
  });
  const RunResult r = RunPoll({"-T", "--json", "-t", "200", "-r", "0", "-c",
                               "1", inst.device(), "7:PV"});
  const auto seconds = [](const std::string& line) {
    // 2026-05-01T12:00:00.123Z: the seconds and milliseconds.
    return std::stod(line.substr(17, 6));
  };
  std::string tx, rx;
  for (const std::string& line : Lines(r.err)) {
    if (line.find(" tx ") == 24) tx = line;
    if (line.find(" rx (nothing)") == 24) rx = line;
  }
  ASSERT_FALSE(tx.empty()) << r.err;
  ASSERT_FALSE(rx.empty()) << r.err;
  double apart = seconds(rx) - seconds(tx);
  if (apart < 0) apart += 60;
  EXPECT_GE(apart, 0.19) << tx << "\n" << rx;
  EXPECT_LT(apart, 2.0) << tx << "\n" << rx;
}

}  // namespace
