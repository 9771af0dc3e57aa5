// The command line of zumik-poll: serial settings, driver settings, the
// variables to poll, one-shot reads and writes, when to stop, and how to
// print.
#ifndef ZUMIK_TOOLS_POLL_OPTIONS_H
#define ZUMIK_TOOLS_POLL_OPTIONS_H

#include <string>
#include <vector>

#include "serial_port.h"

namespace zpoll {

// One variable as the command line names it. ASCII variables are one
// parameter (a mnemonic index as their address); binary variables a run of
// 16-bit registers.
struct Variable {
  std::string label;  // as given, e.g. "1:PV" or "2:0:10:4"
  int station = 0;
  int area = 0;
  int address = 0;
  int count = 0;  // registers; ASCII parameters count as one value (2)
};

struct Write {
  Variable target;
  std::vector<float> values;  // one single per two registers
};

enum class OutputFormat { kAuto, kTable, kJson, kCsv };

struct Options {
  SerialSettings serial;
  int timeoutMs = 500;
  int gapMs = 20;

  bool binary = false;
  bool singleStation = false;
  int station = 1;  // stationNo of single-station mode
  int retries = 2;
  int maxRegisters = 32;
  std::string library;  // empty: next to the program, then the loader path

  std::string device;
  std::vector<Variable> cyclic;
  std::vector<Variable> once;
  std::vector<Write> writes;

  long count = 0;          // passes; 0: no limit
  double durationS = 0.0;  // 0: no limit
  int intervalMs = 250;

  OutputFormat format = OutputFormat::kAuto;
  bool hex = false;
  bool quiet = false;
  bool trace = false;

  bool help = false;
  bool version = false;
};

// Exit codes of the program.
enum ExitCode {
  kExitOk = 0,
  kExitFailed = 1,  // some exchange or request failed for good
  kExitUsage = 2,
  kExitOpen = 3  // the port or the library could not be opened
};

struct ParseResult {
  bool ok = false;
  std::string error;  // set when !ok
  Options options;
};

// Parses argv[1..argc-1]. Short options may be bundled (-Bq) and take their
// value joined or separate (-b9600, -b 9600); long ones --baud=9600 or
// --baud 9600; "--" ends the options.
ParseResult ParseOptions(int argc, const char* const* argv);

// Parses one variable. In single-station mode the station may be left out
// and must otherwise be that station.
bool ParseVariable(const std::string& text, const Options& options,
                   Variable* out, std::string* error);
// "VARIABLE=VALUE[,VALUE...]".
bool ParseWrite(const std::string& text, const Options& options, Write* out,
                std::string* error);

// "10", "2.5", "500ms", "2s", "1m" as seconds; false when not a duration.
bool ParseDuration(const std::string& text, double* seconds);

std::string UsageText(const char* program);

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_OPTIONS_H
