// The smaller truths of zumik-poll's output: how it stops on SIGHUP, the
// statistics line, the trace, the table's width, what it says when the
// library will not load, one vocabulary in JSON and CSV, and the limits of
// its options.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

#include "instrument_model.h"
#include "poll_program.h"
#include "pty_instrument.h"

namespace {

using namespace polltest;

// The signal is sent only after one output line has arrived, so SIGHUP meets a run that is already
// polling and not one still starting up. Exit code 0 and a parsed statistics line together show
// that the program wound up by itself: a process killed by the signal's default action would print
// no statistics.
TEST(PollSignals, SighupEndsTheRunLikeSigterm) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  ChildProcess child;
  ASSERT_TRUE(child.Start({kPoll, "-j", "-D", "60", inst.device(), "1:PV"}));
  ASSERT_TRUE(child.WaitForOutputLines(1, 10)) << child.err();
  child.Signal(SIGHUP);
  EXPECT_EQ(child.Wait(10), 0) << child.err();
  EXPECT_TRUE(testsupport::ParsePollStatistics(child.err()).found)
      << child.err();
}

TEST(PollStatisticsLine, CountsInTheirNumberAndNoRoundTripWithoutAnswers) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    // Station 1 is the only one configured, so the second row's poll of station 9 stays
    // unanswered. Its first frame and one repeat give 2 exchanges and 1 retry, but the read fails
    // once: 1 failure.
    m.stations = {1};
    return 0;
  });
  const struct {
    std::vector<std::string> args;
    const char* line;  // its beginning
  } rows[] = {
      {{"-c", "1", "1:PV"},
       "statistics: 1 exchange, 0 failures, 0 retries, round trip mean "},
      {{"-c", "1", "-r", "1", "-t", "30", "9:PV"},
       "statistics: 2 exchanges, 1 failure, 1 retry, round trip n/a"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"-q", inst.device()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult r = RunPoll(args);
    const PollStatistics s = testsupport::ParsePollStatistics(r.err);
    ASSERT_TRUE(s.found) << r.err;
    // rfind with position 0 matches only at the start, which makes this a prefix test. The first
    // row's text stops before the mean, whose value differs from run to run.
    EXPECT_EQ(s.line.rfind(row.line, 0), 0u) << s.line;
  }
}

TEST(PollTrace, StartsWithTheLineSettingsAndStampsEveryLine) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  const RunResult r = RunPoll(
      {"-T", "-q", "-b", "19200", "-s", "2", "-c", "1", inst.device(), "1:PV"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  // A UTC time with milliseconds, a Z and a blank, then any text; regex_match needs the whole line
  // to fit.
  const std::regex stamp(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z .*");
  EXPECT_NE(lines[0].find(inst.device() + " 19200 8N2"), std::string::npos)
      << lines[0];
  int frames = 0;
  for (const std::string& line : lines) {
    // The statistics line shares stderr with the trace but carries no time stamp.
    if (line.rfind("statistics:", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    // The poll frame for 1:PV: EOT, the station 01 with each digit sent twice (30 30 31 31), the
    // letters P and V (50 56), then ENQ. One variable and one pass must put it in the trace
    // exactly once.
    if (line.find(" tx 04 30 30 31 31 50 56 05") != std::string::npos) ++frames;
  }
  EXPECT_EQ(frames, 1) << r.err;
}

TEST(PollTable, FitsTheWidthOfItsTerminal) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    // Station 12 is left out on purpose, so the table also has a failed variable to fit into the
    // width.
    m.stations = {1, 2};
    return 0;
  });
  // Away from a terminal the width comes from COLUMNS, as for other tools.
  for (int width : {40, 60}) {
    SCOPED_TRACE(width);
    ::setenv("COLUMNS", std::to_string(width).c_str(), 1);
    const RunResult r =
        RunPoll({"--table", "-c", "1", "-t", "30", "-o", "2:SP", "-w",
                 "1:SP=25.5", inst.device(), "1:PV", "1:OP", "12:PV"});
    ::unsetenv("COLUMNS");
    EXPECT_EQ(r.exitCode, kExitFailed) << r.err;  // station 12 is silent
    const std::vector<std::string> lines = Lines(r.out);
    // Without a minimum of lines, empty output would pass the width loop unnoticed.
    ASSERT_GE(lines.size(), 6u) << r.out;
    // size() counts bytes, so a character of several bytes counts more than the one column it
    // fills.
    for (const std::string& line : lines)
      EXPECT_LE(line.size(), std::size_t(width)) << line;
    // Fitting must not cost the label: even at width 40 it has to appear uncut.
    EXPECT_NE(r.out.find("1:PV"), std::string::npos) << r.out;
  }
}

// A file that starts as an ELF object of the other word size.
void WriteForeignElf(const std::string& path) {
  // Sixty-four bytes hold the ELF header of either class, which takes 52 bytes for 32-bit and 64
  // for 64-bit. Fields not set below stay zero.
  std::string header(64, '\0');
  header.replace(0, SELFMAG, ELFMAG);
  // The class is the opposite of the test's own pointer size, which assumes that the test and
  // zumik-poll are built for the same word size.
  header[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  header[EI_DATA] = ELFDATA2LSB;
  header[EI_VERSION] = EV_CURRENT;
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << header;
}

// Two ways to fail with the same exit code, told apart by the message: a library that is found but
// has the wrong word size, and none found at all.
TEST(PollLibrary, LoadErrorsSayWhatIsWrong) {
  ScratchDir dir("zumik-poll-library");
  const std::string foreign = dir.File("libzumik.so.1");
  WriteForeignElf(foreign);
  const RunResult wrong = RunPoll({"-L", foreign, "/dev/x", "1:PV"});
  EXPECT_EQ(wrong.exitCode, kExitOpen);
  const std::string expected = sizeof(void*) == 8
                                   ? "a 32-bit library for a 64-bit zumik-poll"
                                   : "a 64-bit library for a 32-bit zumik-poll";
  EXPECT_NE(wrong.err.find(expected), std::string::npos) << wrong.err;

  // A copy of the program where no library lies next to it.
  ScratchDir alone("zumik-poll-alone");
  const std::string program = alone.File("zumik-poll");
  {
    // The inner block closes both streams before the copy is started. An open writer could still
    // hold unflushed bytes, and Linux refuses to execute a file that is open for writing.
    std::ifstream in(kPoll, std::ios::binary);
    std::ofstream out(program, std::ios::binary);
    out << in.rdbuf();
  }
  // A file made by ofstream has no execute permission.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  // RunPoll always starts kPoll, so the copy is run directly.
  const RunResult missing =
      testsupport::RunProgram({program, "/dev/x", "1:PV"});
  EXPECT_EQ(missing.exitCode, kExitOpen);
  EXPECT_NE(missing.err.find("looked in"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find(alone.path()), std::string::npos) << missing.err;
}

// The JSON records and the CSV rows use the same names, and "exchanges"
// counts what the statistics line counts: frames sent and judged, repeats
// included.
TEST(PollVocabulary, JsonAndCsvShareTheirNamesAndCounts) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.stations = {1};
    return 0;
  });
  // Both runs get the same arguments except for the output format, so their names and counts can
  // be compared.
  const std::vector<std::string> args = {
      "-c", "2",  "-i",   "0",  "-r",     "1",           "-t",
      "30", "-o", "1:SP", "-w", "1:OP=5", inst.device(), "3:PV"};
  std::vector<std::string> json = {"-j"}, csv = {"--csv"};
  json.insert(json.end(), args.begin(), args.end());
  csv.insert(csv.end(), args.begin(), args.end());
  const RunResult j = RunPoll(json);
  const RunResult c = RunPoll(csv);
  ASSERT_EQ(j.exitCode, kExitFailed) << j.err;
  ASSERT_EQ(c.exitCode, kExitFailed) << c.err;

  const std::vector<std::string> rows = Lines(c.out);
  ASSERT_GE(rows.size(), 2u);
  const std::vector<std::string> columns = CsvCells(rows[0]);
  const std::set<std::string> known(columns.begin(), columns.end());
  std::set<std::string> ops;
  // Each key of each JSON record must be a CSV column. A column that no JSON record uses is
  // allowed.
  for (const QJsonObject& o : JsonObjects(j.out)) {
    ops.insert(JsonText(o["op"]));
    for (const QString& key : o.keys())
      EXPECT_EQ(known.count(key.toStdString()), 1u) << key.toStdString();
  }
  // All three kinds of record must have appeared; otherwise the key check above would have skipped
  // one.
  EXPECT_EQ(ops, (std::set<std::string>{"poll", "read", "write"}));

  // Station 3 never answers: two passes of one exchange and its repeat.
  const PollStatistics s = testsupport::ParsePollStatistics(j.err);
  const auto polls = ByVariable(j.out, "poll");
  ASSERT_EQ(polls.count("3:PV"), 1u) << j.out;
  // The counters add up over the run, so the last record has the totals: 2 passes of 1 frame and 1
  // repeat give 4 exchanges, but only 2 reads, both failed.
  const QJsonObject last = polls.at("3:PV").back();
  EXPECT_EQ(last["exchanges"].toInt(), 4);
  EXPECT_EQ(last["reads"].toInt(), 2);
  EXPECT_EQ(last["failures"].toInt(), 2);
  EXPECT_EQ(s.exchanges, 4 + 2);  // and the write and the one-shot read
  const auto at = [&columns](const std::string& name) {
    return CsvColumn(columns, name);
  };
  const std::vector<std::string> lastRow = CsvCells(rows.back());
  // CsvColumn returns the number of columns for a name it does not find, so this check stops the
  // test before an index past the end of the row.
  ASSERT_LT(at("exchanges"), lastRow.size()) << rows.back();
  ASSERT_LT(at("reads"), lastRow.size()) << rows.back();
  EXPECT_EQ(lastRow[at("exchanges")], "4") << rows.back();
  EXPECT_EQ(lastRow[at("reads")], "2") << rows.back();
}

// Each row breaks one rule, and the numeric ranges are mostly probed one step outside a limit,
// such as 1001 retries where 1000 is the most. The message has to name the option together with
// its range.
TEST(PollOptions, UsageErrorsStateTheRealLimits) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } rows[] = {
      {{"--json", "--csv", "/dev/x", "1:PV"}, "--json, --csv and --table"},
      {{"--table", "-j", "/dev/x", "1:PV"}, "--json, --csv and --table"},
      {{"-w", "1:SP=0x10", "/dev/x"}, "decimal"},
      {{"-c", "0", "/dev/x", "1:PV"}, "--count: 1 to 1000000000"},
      {{"-i", "-1", "/dev/x", "1:PV"}, "--interval: 0 to 3600000 ms"},
      {{"-r", "1001", "/dev/x", "1:PV"}, "--retries: 0 to 1000"},
      {{"-t", "0", "/dev/x", "1:PV"}, "--timeout: 1 to 600000 ms"},
      {{"-g", "60001", "/dev/x", "1:PV"}, "--gap: 1 to 60000 ms"},
      {{"-b", "12345", "/dev/x", "1:PV"}, "--baud: a standard rate"},
  };
  for (const auto& row : rows) {
    const RunResult r = RunPoll(row.args);
    // The usage code, and not the one for a failed open, shows that the arguments are judged
    // before the device is tried.
    EXPECT_EQ(r.exitCode, kExitUsage) << row.reason << ": " << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
  }
}

}  // namespace
