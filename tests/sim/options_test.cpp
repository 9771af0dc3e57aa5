/*
 * Checks how argument lists turn into simulator options or into a usage error. A good list makes
 * the parser return true and fill the options; a bad one must return false and leave a message.
 * Good lists go through one helper that expects success, and the tests then read single fields;
 * bad ones are kept in tables, the second of which also checks the wording.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. After a
// failed parse the caller's own checks therefore still run, on whatever the options then hold.
sim::Options Parsed(const Args& args) {
  sim::Options o;
  std::string error;
  EXPECT_TRUE(sim::ParseOptions(args, &o, &error)) << error;
  return o;
}

TEST(Options, ReadsTheLineTheStationsAndTheFaults) {
  // Mixes "--name value" with "--name=value". In --fault=late=0.1@2 only the first equals sign
  // ends the name; the rest is the value, and @2 limits the fault to station 2.
  const sim::Options o =
      Parsed({"--device",  "ttyS9",        "--baud=19200", "--data-bits",
              "7",         "--parity",     "even",         "--stop-bits",
              "2",         "--stations",   "1-3,7,2",      "--seed",
              "99",        "--fault",      "drop=every:7", "--fault=late=0.1@2",
              "--late-ms", "1500",         "--pace-baud",  "9600",
              "--log",     "faults.jsonl", "--verbose"});
  EXPECT_EQ(o.device, "ttyS9");
  EXPECT_EQ(o.line.baud, 19200);
  EXPECT_EQ(o.line.dataBits, 7);
  EXPECT_EQ(o.line.parity, 'E');
  EXPECT_EQ(o.line.stopBits, 2);
  // The list 1-3,7,2 names station 2 twice; the result is sorted and holds it once.
  EXPECT_EQ(o.sim.stations, (std::vector<int>{1, 2, 3, 7}));
  EXPECT_EQ(o.sim.seed, 99u);
  // Must stop the test on a wrong size, since the next lines index the second fault.
  ASSERT_EQ(o.sim.faults.size(), 2u);
  EXPECT_EQ(o.sim.faults[1].kind, sim::FaultKind::kLate);
  EXPECT_EQ(o.sim.faults[1].station, 2);
  EXPECT_EQ(o.sim.timing.lateMs, 1500);
  EXPECT_EQ(o.paceBaud, 9600);
  EXPECT_EQ(o.logPath, "faults.jsonl");
  EXPECT_TRUE(o.verbose);

  // Short forms, bundled, and the parity's initials, as zumik-poll takes
  // them.
  const sim::Options s =
      Parsed({"-vb19200", "-d", "7", "-pE", "-s2", "-S", "3-4", "-f",
              "drop=every:2", "-l", "x.jsonl", "--pty"});
  // In -vb19200 the v takes no value, so b is read as the next option and the rest of the word is
  // its value.
  EXPECT_TRUE(s.verbose);
  EXPECT_EQ(s.line.baud, 19200);
  EXPECT_EQ(s.line.dataBits, 7);
  EXPECT_EQ(s.line.parity, 'E');
  EXPECT_EQ(s.line.stopBits, 2);
  EXPECT_EQ(s.sim.stations, (std::vector<int>{3, 4}));
  ASSERT_EQ(s.sim.faults.size(), 1u);
  EXPECT_EQ(s.logPath, "x.jsonl");
  EXPECT_TRUE(Parsed({"-V"}).version);

  const sim::Options d = Parsed({"--pty"});
  EXPECT_TRUE(d.pty);
  EXPECT_EQ(d.sim.stations, (std::vector<int>{1, 2}));
  EXPECT_EQ(d.line.baud, 9600);
  // Help and version parse without any line being chosen, whereas an empty list is an error.
  EXPECT_TRUE(Parsed({"--help"}).help);

  // Lines that are no local device.
  EXPECT_EQ(Parsed({"--device", "rfc2217:[::1]:4001"}).device,
            "rfc2217:[::1]:4001");
  // Port 0 is accepted for listening, where the system picks a free port; --device refuses it.
  EXPECT_EQ(Parsed({"--listen", "tcp:127.0.0.1:0"}).listen, "tcp:127.0.0.1:0");
}

TEST(Options, RejectsUsageErrors) {
  // Since --pty alone parses, a row that starts with it can fail only because of what follows.
  const Args bad[] = {
      {},
      {"--pty", "--device", "ttyS0"},
      {"--pty", "--listen", "tcp:127.0.0.1:4000"},
      {"--listen", "tcp:127.0.0.1"},
      {"--listen", "rfc2217:127.0.0.1:4000"},  // listens for raw streams
      {"--listen", "/dev/ttyS0"},
      {"--device", "tcp:127.0.0.1:0"},  // no port to connect to
      {"--device", "tcp:127.0.0.1:99999"},
      {"--device", ""},
      {"--device", "ttyS0", "--link", "here"},
      {"--pty", "--quiet", "--verbose"},
      {"--pty", "--bogus"},
      {"--pty", "stray"},
      {"--pty", "--baud", "12345"},
      {"--pty", "--baud"},
      {"--pty", "--data-bits", "9"},
      {"--pty", "--data-bits", "6"},  // carries no frame
      {"--pty", "--parity", "mark"},
      {"--pty", "--stop-bits", "3"},
      {"--pty", "--stations", ""},
      {"--pty", "--stations", "1,,2"},
      {"--pty", "--stations", "5-3"},
      {"--pty", "--stations", "256"},
      {"--pty", "--seed", "-1"},
      {"--pty", "--fault", "drop=2"},
      {"--pty", "--late-ms", "-5"},
      {"--pty=yes"},
  };
  for (const Args& args : bad) {
    std::string joined;
    // The joined arguments name the failing row in the test output.
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    sim::Options o;
    std::string error;
    EXPECT_FALSE(sim::ParseOptions(args, &o, &error));
    EXPECT_FALSE(error.empty());
  }
}

// Messages that point to what was meant.
TEST(Options, UsageErrorsSayWhatWasMeant) {
  // Each text needs to be only a part of the message. --st is refused because it begins two option
  // names, so it cannot serve as a short form of either.
  const struct {
    Args args;
    const char* says;
  } rows[] = {
      {{"--listen", "127.0.0.1:4000"}, "did you mean tcp:127.0.0.1:4000?"},
      {{"--pty", "--data-bits", "6"},
       "--data-bits: 7 or 8 (binary frames need 8)"},
      {{"--pty", "--st", "1"}, "ambiguous: --stop-bits or --stations"},
      {{"--pty", "--verbse"}, "did you mean --verbose?"},
  };
  for (const auto& row : rows) {
    sim::Options o;
    std::string error;
    EXPECT_FALSE(sim::ParseOptions(row.args, &o, &error));
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
  }
  // The scheme is accepted in capitals, and the address is kept as it was typed.
  EXPECT_EQ(Parsed({"--listen", "TCP:127.0.0.1:0"}).listen, "TCP:127.0.0.1:0");
}

}  // namespace
