/*
 * Parses one line of text into a Command and touches no simulator state. ParseCommand resets the
 * Command, splits the line into words and passes them to the parser for the verb, which fills the
 * fields its kind uses. Many steps write *error before they check anything, so a failing check
 * just returns false. Text can therefore remain in *error after a success, and only the return
 * value tells the outcome. RuleText goes the other way, from a fault rule to text.
 */
#include "command.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "command_line.h"
#include "sim/options.h"

namespace sim {

namespace {

constexpr long kMostArea = 65535;
constexpr long kMostAddress = 0x7FFFFFFF;

std::vector<std::string> Words(const std::string& line) {
  // Without a # find gives npos and substr keeps the whole line. The # need not start a word: "set
  // 1:SP 45#x" gives set, 1:SP and 45.
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool ParseStation(const std::string& text, int* station) {
  return cli::ParseInteger(text, 0, 255, station);
}

// S:NAME or S:AREA:ADDR.
bool ParseTarget(const std::string& text, Target* target, std::string* error) {
  const std::vector<std::string> f = cli::Split(text, ':');
  *error = "'" + text + "' is neither STATION:NAME nor STATION:AREA:ADDRESS";
  if ((f.size() != 2 && f.size() != 3) || !ParseStation(f[0], &target->station))
    return false;
  if (f.size() == 2) {
    // A name that is not two characters long becomes empty and ends as -1, so it fails like an
    // unknown one. Upper-casing makes 1:sp and 1:SP the same target.
    const std::string name = f[1].size() == 2 ? f[1] : "";
    target->parameter =
        name.empty() ? -1
                     : instrument::ParameterIndex(char(std::toupper(name[0])),
                                                  char(std::toupper(name[1])));
    *error = "no parameter '" + f[1] + "'";
    return target->parameter >= 0;
  }
  // parameter is not touched on this path: the -1 it has from the reset in ParseCommand marks the
  // target as a register.
  long address = 0;
  *error = "area 0 to 65535, address 0 to 2147483647";
  if (!cli::ParseInteger(f[1], 0, kMostArea, &target->area) ||
      !cli::ParseInteger(f[2], 0, kMostAddress, &address))
    return false;
  target->address = std::uint32_t(address);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(c));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// hex:XXXXXXXX, the 4 bytes as the image holds them.
bool ParseRaw(const std::string& text, instrument::Bytes* raw) {
  // ParseSet has already matched the "hex:" prefix, so the text has at least the 4 characters
  // skipped here.
  const std::string digits = text.substr(4);
  if (digits.size() != 8) return false;
  raw->clear();
  for (std::size_t i = 0; i < 8; i += 2) {
    const int high = HexValue(digits[i]), low = HexValue(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit of a pair is the high half: "42" gives 4 * 16 + 2 = 66. Bytes are kept in
    // the order written, with no swap.
    raw->push_back(char(high * 16 + low));
  }
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // An empty text leaves end at the terminator and would pass as 0, so it has its own test. The
  // others turn down trailing characters (45x) and inf, nan or an overflow such as 1e999.
  if (text.empty() || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool ParseSet(const std::vector<std::string>& w, Command* c,
              std::string* error) {
  if (w.size() != 3) {
    *error = "set takes STATION:NAME VALUE or STATION:AREA:ADDRESS VALUE";
    return false;
  }
  if (!ParseTarget(w[1], &c->target, error)) return false;
  const bool register_ = c->target.parameter < 0;
  // Raw bytes are for registers only. With a parameter, "hex:..." goes on to ParseNumber and fails
  // there as no number.
  if (register_ && w[2].rfind("hex:", 0) == 0) {
    *error = "hex: takes 8 hex digits, the 4 bytes of the register";
    return ParseRaw(w[2], &c->raw);
  }
  *error =
      "'" + w[2] + "' is no number" + (register_ ? " (nor hex:XXXXXXXX)" : "");
  return ParseNumber(w[2], &c->value);
}

bool ParseStationSwitch(const std::vector<std::string>& w, Command* c,
                        std::string* error) {
  *error = "station takes a LIST and on, off, hold or run";
  if (w.size() != 3 || !ParseStations(w[1], &c->stations)) return false;
  const std::string what = cli::Lower(w[2]);
  if (what == "on")
    c->change = StationSwitch::kOn;
  else if (what == "off")
    c->change = StationSwitch::kOff;
  else if (what == "hold")
    c->change = StationSwitch::kHold;
  else if (what == "run")
    c->change = StationSwitch::kRun;
  else
    return false;
  return true;
}

bool ParseFault(const std::vector<std::string>& w, Command* c,
                std::string* error) {
  *error = "fault takes STATION or all, and a RULE or off";
  if (w.size() != 3) return false;
  // For "all" faultStation keeps its default of -1.
  if (cli::Lower(w[1]) != "all" && !ParseStation(w[1], &c->faultStation))
    return false;
  // Success with rule still empty is what marks the command as taking rules off.
  if (cli::Lower(w[2]) == "off") return true;
  // The station from the first argument overwrites the rule's own below, so one given after @
  // would be lost without a word.
  if (w[2].find('@') != std::string::npos) {
    *error = "the station goes before the rule, not after @";
    return false;
  }
  c->rule = ParseFaultRule(w[2], error);
  if (c->rule) c->rule->station = c->faultStation;
  return c->rule.has_value();
}

}  // namespace

const char* const kCommandSummary =
    "set STATION:NAME|STATION:AREA:ADDRESS VALUE; get STATION:NAME|"
    "STATION:AREA:ADDRESS; station LIST on|off|hold|run; fault STATION|all "
    "RULE|off; stations; faults; help";

bool ParseCommand(const std::string& line, Command* c, std::string* error) {
  *c = Command();
  // RunCommand takes false with an empty error for a blank line and replies nothing, so a parser
  // that fails must leave a text here.
  error->clear();
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return false;
  const std::string verb = cli::Lower(w[0]);
  if (verb == "set") {
    c->kind = Command::kSet;
    return ParseSet(w, c, error);
  }
  if (verb == "get") {
    c->kind = Command::kGet;
    if (w.size() == 2) return ParseTarget(w[1], &c->target, error);
    *error = "get takes STATION:NAME or STATION:AREA:ADDRESS";
    return false;
  }
  if (verb == "station") {
    c->kind = Command::kStation;
    return ParseStationSwitch(w, c, error);
  }
  if (verb == "fault") {
    c->kind = Command::kFault;
    return ParseFault(w, c, error);
  }
  const std::pair<const char*, Command::Kind> bare[] = {
      {"stations", Command::kStations},
      {"faults", Command::kFaults},
      {"help", Command::kHelp}};
  for (const auto& b : bare)
    if (verb == b.first) {
      c->kind = b.second;
      *error = verb + " takes nothing more";
      return w.size() == 1;
    }
  *error = "unknown command '" + w[0] + "' (try help)";
  return false;
}

std::string RuleText(const FaultRule& rule) {
  std::string text = std::string(FaultName(rule.kind)) + "=";
  // A count wins over the rate: every = 3 gives "every:3", while every = 0 with rate 0.05 gives
  // "0.05". %g keeps six significant digits, so a finer rate is printed rounded.
  if (rule.every > 0) {
    text += "every:" + std::to_string(rule.every);
  } else {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", rule.rate);
    text += rate;
  }
  if (rule.station >= 0) text += "@" + std::to_string(rule.station);
  return text;
}

}  // namespace sim
