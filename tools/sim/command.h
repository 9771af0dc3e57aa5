// The command language that changes a running simulator: one command a
// line, from a preset file at start or from the control channel while it
// runs. Parsing is pure; Simulator::Apply carries a command out.
//
//   set S:NAME VALUE        a parameter by its mnemonic (set 1:SP 45)
//   set S:AREA:ADDR VALUE   a register of the image, VALUE a number (kept
//                           as a single) or hex:XXXXXXXX (the 4 bytes)
//   get S:NAME | S:AREA:ADDR
//   station LIST on|off|hold|run
//   fault S|all RULE | off  (fault 2 drop=every:3, fault all off)
//   stations | faults | help
#ifndef ZUMIK_SIM_COMMAND_H
#define ZUMIK_SIM_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "instrument.h"

namespace sim {

// What a set or get names: a parameter, or an address of the register
// image.
struct Target {
  int station = 0;
  int parameter = -1;  // a mnemonic's index; -1: a register
  int area = 0;
  std::uint32_t address = 0;
};

enum class StationSwitch {
  kOn,    // answers (a station not yet there starts with its defaults)
  kOff,   // silent, as if unplugged; keeps its values
  kHold,  // answers, but its process stands still
  kRun,   // its process moves on again
};

struct Command {
  enum Kind { kSet, kGet, kStation, kFault, kStations, kFaults, kHelp };
  Kind kind = kHelp;
  Target target;              // set, get
  double value = 0;           // set, unless raw
  instrument::Bytes raw;      // set hex:...: the 4 bytes of a register
  std::vector<int> stations;  // station
  StationSwitch change = StationSwitch::kOn;
  int faultStation = -1;          // fault: -1 for all
  std::optional<FaultRule> rule;  // fault: none to take the rules off
};

// One line of the language. False with *error for text that is none of
// it. A blank line or a comment (from #) is no command: false, error empty.
bool ParseCommand(const std::string& line, Command* command,
                  std::string* error);

// "drop=every:3@2", as ParseFaultRule reads it.
std::string RuleText(const FaultRule& rule);

// The reply to help: the commands, in one line.
extern const char* const kCommandSummary;

}  // namespace sim

#endif  // ZUMIK_SIM_COMMAND_H
