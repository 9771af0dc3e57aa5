// Naming what to poll: the parameter names an engineer can list and find,
// station lists that expand to variables, and a scan of the stations on a
// line.
#include <gtest/gtest.h>

#include <set>

#include "instrument_model.h"
#include "poll_program.h"
#include "pty_instrument.h"

namespace {

using namespace polltest;

TEST(PollNames, ListParamsShowsTheNamesAsTheInstrumentShowsThem) {
  const RunResult r = RunPoll({"--list-params"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // index, then the name, on a line of its own
  std::set<std::pair<int, std::string>> rows;
  for (const std::string& line : Lines(r.out)) {
    int index = -1;
    char name[8] = {};
    // Two conversions succeed just on lines that begin with a number and a word, so headings are
    // passed over. The width of 7 leaves room in name for the closing zero.
    if (std::sscanf(line.c_str(), " %d %7s", &index, name) == 2)
      rows.insert({index, name});
  }
  // Indexes 0 to 45 make 46 rows. HB and Hb differ only in case and must both be there.
  EXPECT_EQ(rows.size(), 46u) << r.out;
  for (const auto& expected : std::set<std::pair<int, std::string>>{
           {0, "PV"}, {2, "SP"}, {10, "HB"}, {20, "Hb"}, {45, "t8"}})
    EXPECT_EQ(rows.count(expected), 1u) << expected.second;
  const RunResult help = RunPoll({"--help"});
  EXPECT_NE(help.out.find("--list-params"), std::string::npos);
}

TEST(PollNames, CaseIsIgnoredWhereThatIsUnambiguous) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    m.SetParameter(1, 0, 12.5);
    m.SetParameter(1, 7, 42.0);
    return 0;
  });
  const RunResult r = RunPoll({"-j", "-c", "1", inst.device(), "1:pv", "1:xp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The results are looked up by the listed spelling, so "pv" and "xp" as typed must come out as
  // PV and XP.
  auto polls = ByVariable(r.out, "poll");
  ASSERT_EQ(polls["1:PV"].size(), 1u) << r.out;
  EXPECT_EQ(JsonNumbers(polls["1:PV"][0]["values"]), std::vector<double>{12.5});
  ASSERT_EQ(polls["1:XP"].size(), 1u) << r.out;
  EXPECT_EQ(JsonNumbers(polls["1:XP"][0]["values"]), std::vector<double>{42});
}

TEST(PollNames, UnknownOrAmbiguousNamesSuggestTheNearest) {
  const struct {
    const char* variable;
    std::vector<std::string> named;  // in the message
  } rows[] = {
      {"1:PX", {"'PX'", "PV", "XP", "--list-params"}},
      {"1:hb", {"'hb'", "HB", "Hb"}},
      {"1:QQQ", {"'QQQ'", "--list-params"}},
  };
  for (const auto& row : rows) {
    // The device need not exist: a bad name is a usage error, found before the line is opened, or
    // the exit code would be the one for a failed open.
    const RunResult r = RunPoll({"/dev/x", row.variable});
    EXPECT_EQ(r.exitCode, kExitUsage) << row.variable << ": " << r.err;
    for (const std::string& part : row.named)
      EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
  }
}

TEST(PollStationLists, ListsExpandToOneVariableEach) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  const RunResult ascii = RunPoll(
      {"-j", "-c", "2", "-i", "0", inst.device(), "1-3:PV,SP", "2,4:OP"});
  ASSERT_EQ(ascii.exitCode, 0) << ascii.err;
  const auto polls = ByVariable(ascii.out, "poll");
  std::set<std::string> labels;
  for (const auto& entry : polls) {
    labels.insert(entry.first);
    // With -c 2 every variable is polled twice, so a variable that was expanded twice would show
    // up here with four results.
    EXPECT_EQ(entry.second.size(), 2u) << entry.first;
  }
  // 1-3:PV,SP gives three stations times two names, and 2,4:OP gives two more: eight labels in
  // all.
  EXPECT_EQ(labels, (std::set<std::string>{"1:PV", "1:SP", "2:PV", "2:SP",
                                           "3:PV", "3:SP", "2:OP", "4:OP"}));

  const RunResult binary =
      RunPoll({"-B", "-j", "-c", "1", inst.device(), "1,3:0:10:2"});
  ASSERT_EQ(binary.exitCode, 0) << binary.err;
  const auto reads = ByVariable(binary.out, "poll");
  EXPECT_EQ(reads.count("1:0:10:2"), 1u) << binary.out;
  EXPECT_EQ(reads.count("3:0:10:2"), 1u) << binary.out;
  // In the binary form just the station part is a list; 0:10:2 stays whole, so there are two reads
  // and no others.
  EXPECT_EQ(reads.size(), 2u);
}

TEST(PollScan, SaysWhichStationsAnswerWithTheirRoundTrip) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  inst.With([](InstrumentModel& m) {
    // Stations 1, 3 and 5 stay silent, and the short timeout below keeps the wait for them small.
    m.stations = {2, 4};
    return 0;
  });
  const RunResult r =
      RunPoll({"-j", "-t", "50", "--scan", "1-5", inst.device()});
  // Silent stations are a finding of the scan, not a failure of the program, so it still ends with
  // 0.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<int, QJsonObject> byStation;
  // Other records may stand in the output, so they are picked by their op; the map then holds one
  // entry per station.
  for (const QJsonObject& o : JsonObjects(r.out))
    if (JsonText(o["op"]) == "scan") byStation[o["station"].toInt()] = o;
  ASSERT_EQ(byStation.size(), 5u) << r.out;
  for (const auto& entry : byStation) {
    SCOPED_TRACE(entry.first);
    const bool here = entry.first == 2 || entry.first == 4;
    EXPECT_EQ(JsonText(entry.second["status"]), here ? "ok" : "failed");
    EXPECT_EQ(entry.second["round_trip_ms"].toDouble(-1) > 0, here);
  }
  // One poll each: a scan does not repeat.
  EXPECT_EQ(inst.frames(), 5);
}

}  // namespace
