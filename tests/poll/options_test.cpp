// The command line of zumik-poll: what good lines set, and that every bad
// one is refused with a reason.
#include "poll/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using host::Variable;
using zpoll::Options;
using zpoll::OutputFormat;
using zpoll::ParseOptions;
using zpoll::ParseResult;

namespace {

// Splits the line at blanks, without any quoting, so no word in these tests can contain a blank.
ParseResult Parse(const std::string& line) {
  std::vector<std::string> words = {"zumik-poll"};
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  // Filled only once words is complete: adding a word may move the strings and leave earlier
  // pointers dangling. Both vectors live until ParseOptions returns.
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseOptions(int(argv.size()), argv.data());
}

Options ParseOk(const std::string& line) {
  const ParseResult r = Parse(line);
  // EXPECT and not ASSERT, because the function returns a value. After a refusal the test goes on
  // with whatever options the result holds, and the message gives the line and the reason.
  EXPECT_TRUE(r.ok) << line << ": " << r.error;
  return r.options;
}

void ExpectVariable(const Variable& v, int station, int area, int address,
                    int count) {
  EXPECT_EQ(v.station, station) << v.label;
  EXPECT_EQ(v.area, area) << v.label;
  EXPECT_EQ(v.address, address) << v.label;
  EXPECT_EQ(v.count, count) << v.label;
}

TEST(PollOptions, LineAndDriverSettingsInShortAndLongForms) {
  // Covers the ways to write an option: value apart (-b 19200, --gap 5), value attached (-peven,
  // -d8), value after an equals sign (--stop-bits=2), and two flags in one word (-Bq). With -a the
  // station is left out of the variable, so 0:10:4 is area, address and count, and the station is
  // 3.
  const Options o = ParseOk(
      "-b 19200 -peven -d8 --stop-bits=2 -t 80 --gap 5 -Bq -a 3 -r 4 "
      "--max-registers=16 -L lib/libzumik.so.1 /dev/ttyS1 0:10:4");
  EXPECT_EQ(o.serial.baud, 19200);
  EXPECT_EQ(o.serial.parity, 'E');
  EXPECT_EQ(o.serial.dataBits, 8);
  EXPECT_EQ(o.serial.stopBits, 2);
  EXPECT_EQ(o.timeoutMs, 80);
  EXPECT_EQ(o.gapMs, 5);
  EXPECT_TRUE(o.binary);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.singleStation);
  EXPECT_EQ(o.station, 3);
  EXPECT_EQ(o.retries, 4);
  EXPECT_EQ(o.maxRegisters, 16);
  EXPECT_EQ(o.library, "lib/libzumik.so.1");
  EXPECT_EQ(o.device, "/dev/ttyS1");
  ASSERT_EQ(o.cyclic.size(), 1u);
  // The variable came before nothing that changes it, yet was read with
  // the family and station mode of the whole line.
  ExpectVariable(o.cyclic[0], 3, 0, 10, 4);
}

TEST(PollOptions, DefaultsAreAsciiMultiStation) {
  const Options o = ParseOk("/dev/ttyUSB0 1:PV");
  EXPECT_FALSE(o.binary);
  EXPECT_FALSE(o.singleStation);
  EXPECT_EQ(o.serial.baud, 9600);
  EXPECT_EQ(o.serial.parity, 'N');
  EXPECT_EQ(o.format, OutputFormat::kAuto);
  // Zero stands for "not given" here and for the duration below: -c 0 and -D 0 on the command line
  // are refused.
  EXPECT_EQ(o.count, 0);
  EXPECT_EQ(o.durationS, 0.0);
}

TEST(PollOptions, VariablesOfBothFamilies) {
  struct Row {
    const char* line;
    int station, area, address, count;
  } rows[] = {
      {"/dev/x 1:PV", 1, 0, 0, 2},      // a parameter is one value
      {"/dev/x 12:t8", 12, 0, 45, 2},   // the last mnemonic
      {"-a 7 /dev/x Hb", 7, 0, 20, 2},  // HB is another parameter
      {"-B /dev/x 2:1:10:3", 2, 1, 10, 3},
      {"-B -a 5 /dev/x 0:49:2", 5, 0, 49, 2},
      {"-a 5 /dev/x -- 5:SP", 5, 0, 2, 2},
  };
  // For a named parameter the address is its index in the parameter list and the count is 2, so t8
  // becomes address 45. Names are matched exactly before case is ignored, or Hb could not be told
  // from HB. After "--" the rest are operands.
  for (const Row& row : rows) {
    const Options o = ParseOk(row.line);
    ASSERT_EQ(o.cyclic.size(), 1u) << row.line;
    ExpectVariable(o.cyclic[0], row.station, row.area, row.address, row.count);
  }
}

// Station and name lists expand to one variable each; a variable named
// twice is one variable, as it first came.
TEST(PollOptions, ListsExpandAndRepeatsGo) {
  // The first word gives station by station 1:PV, 1:SP, 2:PV, 2:SP. Then 1:PV is a repeat, 2,1:OP
  // adds its two stations in the order typed, and 01:PV is the same variable as 1:PV despite the
  // zero.
  const Options o = ParseOk("/dev/x 1-2:pv,SP 1:PV 2,1:OP 01:PV");
  std::vector<std::string> labels;
  for (const Variable& v : o.cyclic) labels.push_back(v.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"1:PV", "1:SP", "2:PV", "2:SP",
                                              "2:OP", "1:OP"}));
  const Options b = ParseOk("-B -w 1,3:0:10:2=2.5 /dev/x 1,3:0:10:2");
  // One -w with a station list becomes a write for each station, with the same value. Writing a
  // variable does not count as naming it, so both are still polled as well.
  ASSERT_EQ(b.writes.size(), 2u);
  ExpectVariable(b.writes[1].target, 3, 0, 10, 2);
  ASSERT_EQ(b.cyclic.size(), 2u);
  EXPECT_EQ(b.cyclic[1].label, "3:0:10:2");
  const Options scan = ParseOk("--scan 3,1-2 /dev/x");
  // The order typed is kept, not sorted.
  EXPECT_EQ(scan.scan, (std::vector<int>{3, 1, 2}));
}

TEST(PollOptions, OnceReadsAndWrites) {
  Options o = ParseOk("-w 1:SP=42.5 -o 2:OP --once=1:PV /dev/x");
  ASSERT_EQ(o.writes.size(), 1u);
  ExpectVariable(o.writes[0].target, 1, 0, 2, 2);
  EXPECT_EQ(o.writes[0].values, std::vector<float>{42.5f});
  ASSERT_EQ(o.once.size(), 2u);
  ExpectVariable(o.once[1], 1, 0, 0, 2);
  // Writes and single reads are work enough: no polled variable is needed beside them.
  EXPECT_TRUE(o.cyclic.empty());

  o = ParseOk("-B --write 2:0:10:4=1.5,-2.5 /dev/x 2:0:10:4");
  ASSERT_EQ(o.writes.size(), 1u);
  // Four registers take two values, since each value fills two.
  EXPECT_EQ(o.writes[0].values, (std::vector<float>{1.5f, -2.5f}));
  // Binary frames carry the value as it is, so nothing is rounded.
  EXPECT_EQ(o.writes[0].sent, o.writes[0].values);
  // ASCII frames carry one decimal: the typed text is rounded as written.
  o = ParseOk("-w 1:SP=42.55 -w 2:SP=0.15 -w 3:SP=0.04 /dev/x");
  ASSERT_EQ(o.writes.size(), 3u);
  EXPECT_EQ(o.writes[0].sent, std::vector<float>{42.6f});
  // Why the text is rounded and not the number: as a double, 0.15 lies just below its decimal
  // value and would round to 0.1.
  EXPECT_EQ(o.writes[1].sent, std::vector<float>{0.2f});
  EXPECT_EQ(o.writes[2].sent, std::vector<float>{0.0f});
}

TEST(PollOptions, StoppingAndOutput) {
  Options o = ParseOk("-c 5 -D 1.5 -i 0 --csv -x -T /dev/x 1:PV");
  EXPECT_EQ(o.count, 5);
  EXPECT_DOUBLE_EQ(o.durationS, 1.5);
  // An interval of 0 is accepted, unlike a count or a duration of 0: it means polling without a
  // pause.
  EXPECT_EQ(o.intervalMs, 0);
  EXPECT_EQ(o.format, OutputFormat::kCsv);
  EXPECT_TRUE(o.hex);
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(ParseOk("-j /dev/x 1:PV").format, OutputFormat::kJson);
  EXPECT_EQ(ParseOk("--table /dev/x 1:PV").format, OutputFormat::kTable);

  struct Row {
    const char* text;
    double seconds;
  } durations[] = {{"10", 10}, {"2.5", 2.5}, {"500ms", 0.5},
                   {"2s", 2},  {"1m", 60},   {"1h", 3600}};
  for (const Row& row : durations) {
    // Starts at a value that no row expects, so a duration that was never stored would show.
    double s = -1;
    // A bare number is in seconds. "ms" has to be told from "m": 500ms is 0.5 s, while 1m is 60 s.
    EXPECT_TRUE(zpoll::ParseDuration(row.text, &s)) << row.text;
    EXPECT_DOUBLE_EQ(s, row.seconds) << row.text;
  }
}

// Through a gateway's lent line every operand is a variable.
TEST(PollOptions, ThroughALentLineEveryOperandIsAVariable) {
  const Options o =
      ParseOk("--via /run/zumik/line1.sock 1:PV 2:SP -w 1:SP=40 -c 1");
  // With --via there is no device operand, so the first operand is already a variable, and options
  // may still follow the operands.
  EXPECT_EQ(o.via, "/run/zumik/line1.sock");
  EXPECT_TRUE(o.device.empty());
  ASSERT_EQ(o.cyclic.size(), 2u);
  ExpectVariable(o.cyclic[0], 1, 0, 0, 2);
  ExpectVariable(o.cyclic[1], 2, 0, 2, 2);
  ASSERT_EQ(o.writes.size(), 1u);
  EXPECT_EQ(o.writes[0].values, std::vector<float>{40});
}

TEST(PollOptions, HelpAndVersionNeedNothingElse) {
  // Neither line names a device, which any other command line would be refused for.
  EXPECT_TRUE(ParseOk("--help").help);
  EXPECT_TRUE(ParseOk("-V").version);
}

// The reason is part of what is tested: a line refused for the wrong reason fails as well. Many
// rows sit just past a limit, such as 117 registers where 116 is the most, station 256 where 255
// is the last, or three registers where values need an even count.
TEST(PollOptions, BadCommandLinesAreRefusedWithAReason) {
  struct Row {
    const char* line;
    // Just a part, so the wording around it may change; where a row gives a longer text, such as
    // the nearest names or the two options that --re could mean, that wording is fixed by the
    // test.
    const char* reason;  // a part of the error text
  } rows[] = {
      {"", "no device"},
      {"/dev/x", "nothing to do"},
      {"tcp:127.0.0.1 1:PV", "expected tcp:HOST:PORT"},
      {"rfc2217:[::1]:0 1:PV", "the port must be 1 to 65535"},
      {"-Z /dev/x 1:PV", "unknown option -Z"},
      {"--bogus /dev/x 1:PV", "unknown option --bogus"},
      {"/dev/x 1:PV -b", "-b needs a value"},
      {"--baud", "--baud needs a value"},
      {"-b 12345 /dev/x 1:PV", "baud"},
      {"-b fast /dev/x 1:PV", "baud"},
      {"-d 9 /dev/x 1:PV", "--data-bits: 7 or 8 (binary frames need 8)"},
      {"-p mark /dev/x 1:PV", "none, even or odd"},
      {"-s 3 /dev/x 1:PV", "1 or 2"},
      {"-t 0 /dev/x 1:PV", "--timeout"},
      {"-R 0 /dev/x 1:PV", "1 to 116"},
      {"-B -R 117 /dev/x 1:0:0:2", "1 to 116"},
      {"-a 256 /dev/x PV", "a station from 0 to 255"},
      {"-r -1 /dev/x 1:PV", "--retries"},
      {"-c 0 /dev/x 1:PV", "--count"},
      {"-D 0 /dev/x 1:PV", "--duration"},
      {"-D 5x /dev/x 1:PV", "--duration"},
      {"--json=yes /dev/x 1:PV", "takes no value"},
      {"/dev/x 1:XX", "no parameter is named 'XX'; the nearest is XP ("},
      {"/dev/x 1:hb", "'hb' may be HB or Hb"},
      {"/dev/x PV", "STATION:NAME"},
      {"/dev/x 1:0:10:4", "STATION:NAME"},
      {"/dev/x 1-:PV", "a list of them"},
      {"/dev/x 3-1:PV", "a list of them"},
      {"/dev/x 300:PV", "station 0 to 255"},
      {"-B /dev/x 2:0:10", "STATION:AREA:ADDRESS:COUNT"},
      {"-B /dev/x 2:0:-1:4", "address 0 or more"},
      {"-B /dev/x 2:0:10:0", "count 1"},
      {"-B /dev/x 2:0:10:3", "even count"},
      {"-B -R 4 /dev/x 2:0:0:6", "more than one read carries"},
      {"--scan 1-4 /dev/x 1:PV", "no variables"},
      {"--scan 1-4 -a 1 /dev/x", "multi-station"},
      {"--scan 0-300 /dev/x", "--scan: stations 0 to 255"},
      {"-a 1 /dev/x 1-2:PV", "station 1 only"},
      {"-a 1 /dev/x 2:PV", "station 1 only"},
      {"-B -a 1 /dev/x 1:0:49:4", "addresses 0 to 49"},
      {"-B -a 1 /dev/x 1:1:0:2", "area 0"},
      {"-w 1:SP /dev/x", "VARIABLE=VALUE"},
      {"-w 1:SP=abc /dev/x", "not a decimal number"},
      {"-w 1:SP=inf /dev/x", "not a decimal number"},
      {"-w 1:SP=1,2 /dev/x", "one value per parameter"},
      {"-B -w 2:0:10:4=1.5 /dev/x", "2 values"},
      {"-B -w 2:1:10:2=1 /dev/x", "writes go to area 0"},
      {"-w 1:SP=1 -w 1:SP=2 /dev/x", "written twice"},
      {"-o 1:QQ /dev/x", "--once"},
      {"/dev/x 1: 2:PV", "'1:': no parameter named"},
      {"--re /dev/x 1:PV",
       "option --re is ambiguous: --reconnect or --retries"},
      {"--timout 5 /dev/x 1:PV",
       "unknown option --timout; did you mean --timeout?"},
      {"/dev/x 1:0:0:2", "STATION:AREA:ADDRESS:COUNT needs binary frames (-B)"},
      {"1:PV /dev/ttyUSB0", "'1:PV' is a variable: the line comes first"},
      {"/dev/x 1:SQ", "the nearest are SP, SL or SR"},
      {"-o 1: /dev/x 2:PV", "--once: '1:': no parameter named"},
      {"-w 1:=5 /dev/x 2:PV", "--write: '1:': no parameter named"},
      // A gateway's lent line has the gateway's line and driver settings.
      {"--via /run/l.sock -b 19200 1:PV",
       "-b, --baud goes with a line of zumik-poll's own, not with --via"},
      {"--via /run/l.sock --scan 1-4", "--scan goes with a line"},
      {"--via /run/l.sock -r 0 1:PV", "-r, --retries goes with a line"},
      {"--via /run/l.sock", "nothing to do"},
      {"--via /run/l.sock -B -w 2:0:10:4=1.5,2.5",
       "--write: 2:0:10:4 takes one value through --via"},
  };
  // Parsing alone decides each row, so the devices and sockets named in them need not exist.
  for (const Row& row : rows) {
    const ParseResult r = Parse(row.line);
    // EXPECT lets the loop go on, so one run reports every row that fails. For a line wrongly
    // accepted the error text is checked too and fails along with it.
    EXPECT_FALSE(r.ok) << "accepted: " << row.line;
    EXPECT_NE(r.error.find(row.reason), std::string::npos)
        << row.line << " gave: " << r.error;
  }
}

}  // namespace
