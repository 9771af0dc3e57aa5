// The command line of zumik-poll: line settings, driver settings, the
// variables to poll, one-shot reads, writes and scans, when to stop, and
// how to print.
#ifndef ZUMIK_TOOLS_POLL_OPTIONS_H
#define ZUMIK_TOOLS_POLL_OPTIONS_H

#include <string>
#include <vector>

#include "line_settings.h"
#include "loop_settings.h"
#include "variables.h"

namespace zpoll {

// zumik-poll is a program of the host layer: the loop, the line, the
// variables and the values are the host layer's.
using namespace host;

using SerialSettings = serial::LineSettings;

enum class OutputFormat { kAuto, kTable, kJson, kCsv };

struct Options {
  SerialSettings serial;
  int timeoutMs = 500;
  int gapMs = 20;
  int guardMs = -1;        // -1: DefaultGuardMs for -t and -b
  bool reconnect = false;  // reopen a line that has gone
  bool force = false;      // use a line another program has locked

  bool binary = false;
  bool singleStation = false;
  int station = 1;  // stationNo of single-station mode
  int retries = 2;
  bool retriesGiven = false;
  int maxRegisters = 32;
  double probeMaxS = 0;  // --probe-max; 0: every read goes out
  std::string library;   // empty: next to the program, then the loader path

  std::string device;
  // --via: the socket of a running gateway that lends its line, instead
  // of a line of the program's own.
  std::string via;
  std::vector<Variable> cyclic;  // no two the same
  std::vector<Variable> once;
  std::vector<Write> writes;
  std::vector<int> scan;  // stations to scan
  std::string send;       // --send: one frame as it goes out
  bool monitor = false;   // --monitor: only listen

  long count = 0;               // passes; 0: no limit
  double durationS = 0.0;       // 0: no limit
  int intervalMs = 250;         // the period of the passes
  bool pauseAfterPass = false;  // --pause: intervalMs is the pause between

  OutputFormat format = OutputFormat::kAuto;
  bool hex = false;
  bool quiet = false;
  bool trace = false;

  bool help = false;
  bool version = false;
  bool listParams = false;
};

// Exit codes of the program.
enum ExitCode {
  kExitOk = 0,
  kExitFailed = 1,    // some exchange or request failed for good
  kExitUsage = 2,     // also a set of variables that would be left unread
  kExitOpen = 3,      // the port or the library could not be opened
  kExitLineLost = 4,  // the line went away (and did not come back)
  kExitOutput = 5,    // the output could not be written
  kExitRefused = 6    // the device server refused the connection
};

struct ParseResult {
  bool ok = false;
  std::string error;  // set when !ok; may hold several lines
  Options options;
};

// Parses argv[1..argc-1] with getopt_long: short options bundled or not
// (-Bq, -b9600, -b 9600), long ones --baud=9600 or --baud 9600, options and
// operands in any order, "--" ends the options.
ParseResult ParseOptions(int argc, const char* const* argv);

// What the exchange loop takes of the options. A scan asks each station
// once: no repeats unless -r asks for them.
LoopSettings LoopSettingsOf(const Options& options);

// "10", "2.5", "500ms", "2s", "1m" as seconds; false when not a duration.
bool ParseDuration(const std::string& text, double* seconds);

std::string UsageText(const char* program);

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_OPTIONS_H
