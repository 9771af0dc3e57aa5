/*
 * Turns the command line into Options, and those into the settings of the exchange loop. cli::Scan
 * passes each option to Apply, which stores plain settings at once but keeps variables, writes and
 * the scan list as text in Raw, because -B and -a change how they are read and may come last.
 * After the scan ParseOptions calls BuildRequests, or BuildLentRequests when --via names a socket,
 * to check the combination and read those texts. Errors travel as strings throughout: an empty one
 * means success, and the first one found is the one reported.
 */
#include "poll/options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <tuple>

#include "command_line.h"
#include "instrument.h"
#include "line.h"
#include "monitor.h"
#include "port.h"
#include "read_plan.h"
#include "values.h"

namespace zpoll {

namespace {

using cli::ParseInteger;

// Each value is the option's index in kOptionRules, and the index cli::Scan reports is cast
// straight back to it. A new option therefore goes into both at the same position and needs a case
// in Apply, since one without a case would be accepted and do nothing.
enum OptionId {
  kBaud,
  kDataBits,
  kParity,
  kStopBits,
  kRs485,
  kTimeout,
  kGap,
  kGuard,
  kReconnect,
  kForce,
  kBinary,
  kSingleStation,
  kRetries,
  kMaxRegisters,
  kProbeMax,
  kLibrary,
  kOnce,
  kWrite,
  kScan,
  kSend,
  kMonitor,
  kCount,
  kDuration,
  kInterval,
  kPause,
  kTable,
  kJson,
  kCsv,
  kHex,
  kQuiet,
  kTrace,
  kListParams,
  kHelp,
  kVersion,
  kVia
};

// In the order of OptionId.
const std::vector<cli::OptionRule> kOptionRules = {
    {"baud", 'b', true},     {"data-bits", 'd', true},
    {"parity", 'p', true},   {"stop-bits", 's', true},
    {"rs485", 0, true},      {"timeout", 't', true},
    {"gap", 'g', true},      {"guard", 0, true},
    {"reconnect", 0, false}, {"force", 0, false},
    {"binary", 'B', false},  {"single-station", 'a', true},
    {"retries", 'r', true},  {"max-registers", 'R', true},
    {"probe-max", 0, true},  {"library", 'L', true},
    {"once", 'o', true},     {"write", 'w', true},
    {"scan", 0, true},       {"send", 0, true},
    {"monitor", 0, false},   {"count", 'c', true},
    {"duration", 'D', true}, {"interval", 'i', true},
    {"pause", 0, false},     {"table", 0, false},
    {"json", 'j', false},    {"csv", 0, false},
    {"hex", 'x', false},     {"quiet", 'q', false},
    {"trace", 'T', false},   {"list-params", 0, false},
    {"help", 'h', false},    {"version", 'V', false},
    {"via", 0, true}};

// What the command line said, before the variables can be read (they depend
// on the frame family and the station mode, which may come later).
struct Raw {
  Options options;
  // Operand 0 is the device, except with --via, where operand 0 is already a variable.
  std::vector<std::string> operands;
  std::vector<std::string> once;
  std::vector<std::string> writes;
  std::string scan;
  // A set, so --json given twice is still one format while --json with --csv makes two, which
  // CheckSettings refuses.
  std::set<OutputFormat> formats;
  // Records that an option appeared, even when its value equals the default; BuildLentRequests
  // needs that to refuse options of the program's own line.
  std::set<OptionId> given;
};

// What a line of zumik-poll's own takes, and a gateway's lent line does
// not: the gateway's configuration sets its line and driver.
const OptionId kOwnLineOptions[] = {
    kBaud,         kDataBits, kParity,    kStopBits, kRs485,         kTimeout,
    kGap,          kGuard,    kReconnect, kForce,    kSingleStation, kRetries,
    kMaxRegisters, kProbeMax, kLibrary,   kScan,     kSend,          kMonitor};

// The text for a bad value, made from the option's long name: kGap gives "--gap: 1 to 60000 ms".
std::string Limits(OptionId id, const std::string& limits) {
  return std::string("--") + kOptionRules[std::size_t(id)].longName + ": " +
         limits;
}

// Empty when the value was taken, else the option's limits.
std::string Taken(bool ok, OptionId id, const std::string& limits) {
  return ok ? "" : Limits(id, limits);
}

// A flag: an option without a value.
std::string Set(bool* flag) {
  *flag = true;
  // The empty string is Apply's "no error", so a flag's case can return this call directly.
  return "";
}

std::string Format(OutputFormat format, Raw* raw) {
  // Collected and not yet chosen: a second format must stay visible to CheckSettings.
  raw->formats.insert(format);
  return "";
}

// The lists are read once the frame family and the station mode are known.
std::string Later(const std::string& v, std::vector<std::string>* texts) {
  texts->push_back(v);
  return "";
}

// Hex digits in pairs, blanks and colons between them allowed.
bool HexFrame(const std::string& text, std::string* bytes) {
  // Separators are dropped wherever they stand, so "04 30", "04:30" and "0430" all give the same
  // two bytes.
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':') digits += c;
  // An odd number of digits would leave half a byte, and no digits would leave no frame.
  if (digits.empty() || digits.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::string pair = digits.substr(i, 2);
    // strtol alone is too lenient here, as it would take "+4" or " 4" for a number; both
    // characters must be hex digits. The casts keep isxdigit defined for characters above 0x7F.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    *bytes += char(std::strtol(pair.c_str(), nullptr, 16));
  }
  return true;
}

// One option and its value; an error text when the value is bad.
std::string Apply(OptionId id, const std::string& v, Raw* raw) {
  // --send, --via and --library keep the last value given, while --once and --write add up. Each
  // case returns the error text, or an empty string.
  Options& o = raw->options;
  switch (id) {
    case kBaud:
      return Taken(serial::ParseBaud(v, &o.serial), id, serial::kBaudLimits);
    case kDataBits:
      return Taken(serial::ParseDataBits(v, &o.serial), id,
                   serial::kDataBitsLimits);
    case kParity:
      return Taken(serial::ParseParity(v, &o.serial), id,
                   serial::kParityLimits);
    case kStopBits:
      return Taken(serial::ParseStopBits(v, &o.serial), id,
                   serial::kStopBitsLimits);
    case kRs485:
      return Taken(serial::ParseRs485(v, &o.serial), id, serial::kRs485Limits);
    case kTimeout:
      return Taken(ParseInteger(v, 1, 600000, &o.timeoutMs), id,
                   "1 to 600000 ms");
    case kGap:
      return Taken(ParseInteger(v, 1, 60000, &o.gapMs), id, "1 to 60000 ms");
    case kGuard:
      // 0 is a valid guard time of its own; the default is marked by -1, which cannot be entered
      // here.
      return Taken(ParseInteger(v, 0, 600000, &o.guardMs), id,
                   "0 to 600000 ms");
    case kReconnect:
      return Set(&o.reconnect);
    case kForce:
      return Set(&o.force);
    case kVia:
      // A path here makes ParseOptions take the lent line and read operand 0 as a variable.
      o.via = v;
      return Taken(!v.empty(), id, "the path of a gateway's lend socket");
    case kBinary:
      return Set(&o.binary);
    case kSingleStation:
      // -a does two things: it switches to single-station mode and sets the station that mode
      // uses.
      o.singleStation = true;
      return Taken(ParseInteger(v, 0, kMaxStation, &o.station), id,
                   "a station from 0 to 255");
    case kRetries:
      // Lets LoopSettingsOf tell "-r 2" from the default of 2, which matters for a scan.
      o.retriesGiven = true;
      return Taken(ParseInteger(v, 0, 1000, &o.retries), id, "0 to 1000");
    case kMaxRegisters:
      return Taken(ParseInteger(v, 1, kMostRegisters, &o.maxRegisters), id,
                   "1 to " + std::to_string(kMostRegisters) +
                       " (a binary write frame states its length in one "
                       "byte)");
    case kProbeMax:
      // The order matters: the bound tests the seconds that ParseDuration has just stored. "2m"
      // gives 120 and passes, "2h" gives 7200 and is refused.
      return Taken(ParseDuration(v, &o.probeMaxS) && o.probeMaxS <= 3600, id,
                   "0 (off) to 1h, a time such as 30, 500ms or 2m");
    case kLibrary:
      o.library = v;
      return Taken(!v.empty(), id, "a path");
    case kOnce:
      return Later(v, &raw->once);
    case kWrite:
      return Later(v, &raw->writes);
    case kScan:
      // Only kept here; ParseScan reads the list once the other options are known.
      raw->scan = v;
      return "";
    case kSend:
      return Taken(HexFrame(v, &o.send), id,
                   "the frame's bytes in hex, e.g. 0430303131505605 or "
                   "\"04 30 30 31 31 50 56 05\"");
    case kMonitor:
      return Set(&o.monitor);
    case kCount:
      // Starts at 1 because a count of 0 in Options means no limit.
      return Taken(ParseInteger(v, 1, 1000000000L, &o.count), id,
                   "1 to 1000000000");
    case kDuration:
      // Zero is refused because a durationS of 0 stands for no limit.
      return Taken(ParseDuration(v, &o.durationS) && o.durationS > 0, id,
                   "a time such as 10, 2.5, 500ms or 1m");
    case kInterval:
      return Taken(ParseInteger(v, 0, 3600000, &o.intervalMs), id,
                   "0 to 3600000 ms");
    case kPause:
      return Set(&o.pauseAfterPass);
    case kTable:
      return Format(OutputFormat::kTable, raw);
    case kJson:
      return Format(OutputFormat::kJson, raw);
    case kCsv:
      return Format(OutputFormat::kCsv, raw);
    case kHex:
      return Set(&o.hex);
    case kQuiet:
      return Set(&o.quiet);
    case kTrace:
      return Set(&o.trace);
    case kListParams:
      return Set(&o.listParams);
    case kHelp:
      return Set(&o.help);
    case kVersion:
      return Set(&o.version);
  }
  return "";
}

// Call this only after the whole command line has been scanned: a -B or -a that comes later would
// change how a variable's text is read.
VariableGrammar Grammar(const Options& o) {
  VariableGrammar g;
  g.binary = o.binary;
  g.singleStation = o.singleStation;
  g.station = o.station;
  return g;
}

// Settings that do not go together, or cannot carry the frames.
std::string CheckSettings(const Raw& raw) {
  const Options& o = raw.options;
  if (raw.formats.size() > 1)
    return "--json, --csv and --table exclude each other";
  if (o.binary && o.serial.dataBits != 8)
    return "binary frames need 8 data bits (-d 8)";
  return "";
}

std::string ParseScan(const Raw& raw, Options* o) {
  // The stations go straight into Options. Operand 0 is the device, so a second operand already
  // means that a variable was named.
  if (!cli::ParseNumberList(raw.scan, 0, kMaxStation, &o->scan))
    return "--scan: stations 0 to 255, e.g. 1-32 or 1,3,5";
  if (o->singleStation) return "--scan goes with multi-station mode (no -a)";
  if (raw.operands.size() > 1 || !raw.once.empty() || !raw.writes.empty())
    return "--scan polls each station once: give it no variables, --once or "
           "--write";
  return "";
}

// The request a --send frame stands for, queued as the driver's own so
// that the driver judges the answer: a one-shot read or a write. A frame
// that is no whole request with a good check has none.
void SendsRequest(Options* o) {
  using instrument::FrameType;
  // A frame that is turned down here leaves the options as they are, with the bytes still in
  // o->send and no job queued to judge the answer.
  const instrument::Request r = instrument::ParseRequest(o->send);
  if (r.type == FrameType::kNone || !r.checkOk) return;
  const bool ascii = r.type == FrameType::kPoll || r.type == FrameType::kWrite;
  // A negative parameter gives no address to queue the request under.
  if (ascii && r.parameter < 0) return;
  Variable v;
  v.station = r.station;
  // An ASCII frame has no area or register count of its own: it becomes area 0, the parameter's
  // number as address, and the registers of one value. A binary request 1:0:10:4 keeps area 0,
  // address 10 and count 4.
  v.area = ascii ? 0 : r.area;
  v.address = ascii ? r.parameter : int(r.start);
  v.count = ascii ? kRegistersPerValue : r.count;
  v.label = RequestLabel(r);
  // The frame decides the family, whatever -B said, because the driver has to judge the answer by
  // the same protocol.
  o->binary = !ascii;
  // One frame is to go out once, so this overrides -r as well.
  o->retries = 0;
  o->retriesGiven = true;
  const std::vector<float> values = WrittenValues(o->send);
  if (r.type == FrameType::kPoll || r.type == FrameType::kBinaryRead)
    o->once.push_back(v);
  else
    o->writes.push_back({v, values, values, ""});
}

// --send and --monitor take the line and nothing else to do.
std::string CheckAlone(const Raw& raw, const Options& o) {
  // The device is operand 0, so more than one operand means that variables were named too.
  if (o.monitor && !o.send.empty())
    return "--send and --monitor exclude each other";
  if (raw.operands.size() > 1 || !raw.once.empty() || !raw.writes.empty())
    return std::string(o.monitor ? "--monitor only listens"
                                 : "--send sends one frame") +
           ": give it the line alone, no variables, --once or --write";
  return "";
}

// The operands from `first` on name the variables to poll.
std::string ParseRequests(const Raw& raw, std::size_t first, Options* o) {
  // `first` is 1 when operand 0 is the device and 0 with --via. Cyclic variables, one-shot reads
  // and writes are read in that order, and the first bad text ends it.
  const VariableGrammar g = Grammar(*o);
  std::string error;
  std::vector<Variable> cyclic;
  for (std::size_t i = first; i < raw.operands.size(); ++i)
    if (!ParseVariables(raw.operands[i], g, &cyclic, &error)) return error;
  // Repeats are removed within the cyclic list and within the one-shot list separately, so a
  // variable may stand in both.
  o->cyclic = WithoutRepeats(cyclic);
  std::vector<Variable> once;
  for (const std::string& text : raw.once)
    if (!ParseVariables(text, g, &once, &error)) return "--once: " + error;
  o->once = WithoutRepeats(once);
  // Lives across all --write options, so a target repeated in a later option is found as well as
  // one repeated within the same text.
  std::set<std::tuple<int, int, int, int>> targets;
  for (const std::string& text : raw.writes) {
    std::vector<Write> writes;
    if (!ParseWrites(text, g, &writes, &error)) return "--write: " + error;
    for (const Write& w : writes) {
      const Variable& t = w.target;
      // Queued writes to the same registers replace each other.
      if (!targets
               .insert(std::make_tuple(t.station, t.area, t.address, t.count))
               .second)
        return "--write: " + t.label + " is written twice";
      o->writes.push_back(w);
    }
  }
  // A scan does not get here: BuildRequests returns from ParseScan before this is called.
  if (o->cyclic.empty() && o->once.empty() && o->writes.empty())
    return "nothing to do: name variables to poll, --once, --write or --scan";
  return "";
}

// Every variable is read whole by the read list the driver will build.
std::string CheckReadList(const Options& o) {
  if (!o.binary) return "";  // one parameter per request, never merged
  std::string text;
  // One message for each variable that would stay unread. Those after the first start a new line
  // with the program's name, so the error may hold several lines.
  for (const std::string& m :
       UnreadVariables(o.cyclic, o.maxRegisters, !o.singleStation))
    text += (text.empty() ? "" : "\nzumik-poll: ") + m;
  return text;
}

// "zumik-poll 1:PV /dev/ttyUSB0": the first operand names a variable.
std::string LineComesFirst(const Raw& raw, const Options& o) {
  // Tries operand 0 as a variable and throws the result away; failing to parse is the good case.
  // The caller makes sure that there is an operand 0.
  std::vector<Variable> vars;
  std::string error;
  if (!ParseVariables(raw.operands[0], Grammar(o), &vars, &error)) return "";
  return "'" + raw.operands[0] +
         "' is a variable: the line comes first (zumik-poll LINE VARIABLE...)";
}

// Each check runs only while no error is set, so the first problem is the one reported. The
// misplaced-variable hint comes before the port name check, which would otherwise answer "1:PV"
// with a complaint about a port.
std::string BuildRequests(const Raw& raw, Options* o) {
  if (raw.operands.empty()) return "no device given";
  const std::string misplaced = LineComesFirst(raw, *o);
  if (!misplaced.empty()) return misplaced;
  o->device = raw.operands[0];
  std::string error = serial::CheckPortName(o->device);
  if (error.empty()) error = serial::CheckRs485(o->device, o->serial);
  if (error.empty()) error = CheckSettings(raw);
  if (error.empty() && !raw.scan.empty()) return ParseScan(raw, o);
  if (error.empty() && (o->monitor || !o->send.empty()))
    error = CheckAlone(raw, *o);
  if (error.empty() && !o->send.empty()) SendsRequest(o);
  // Leaves before ParseRequests, which would call a command line without variables "nothing to
  // do".
  if (o->monitor || !o->send.empty()) return error;
  if (error.empty()) error = ParseRequests(raw, 1, o);
  if (error.empty()) error = CheckReadList(*o);
  return error;
}

// Through a gateway's lent line every operand is a variable, and each
// request one value of the gateway's.
std::string BuildLentRequests(const Raw& raw, Options* o) {
  // Looks at what was typed and not at the values, so "-b 9600" is refused even if 9600 is the
  // default.
  for (OptionId id : kOwnLineOptions)
    if (raw.given.count(id) != 0)
      return cli::OptionName(kOptionRules[std::size_t(id)]) +
             " goes with a line of zumik-poll's own, not with --via: the "
             "gateway's configuration sets its line and driver";
  std::string error = CheckSettings(raw);
  if (error.empty()) error = ParseRequests(raw, 0, o);
  // Runs over all writes but stops setting errors after the first, and an earlier error from the
  // parsing stays in place.
  for (const Write& w : o->writes)
    if (error.empty() && w.values.size() != 1)
      error = "--write: " + w.target.label +
              " takes one value through --via (a variable of the gateway)";
  return error;
}

}  // namespace

// A number followed directly by its unit: "500ms" gives 500 x 0.001 = 0.5 and "1.5m" gives 90. The
// unit must match exactly, so "10 s" with a blank is refused. *seconds is written only on success.
bool ParseDuration(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan" and leaves `end` at the start when there is no number; none
  // of these is a duration.
  if (end == text.c_str() || !std::isfinite(v) || v < 0) return false;
  const std::string unit = end;
  double scale;
  if (unit.empty() || unit == "s")
    scale = 1.0;
  else if (unit == "ms")
    scale = 0.001;
  else if (unit == "m" || unit == "min")
    scale = 60.0;
  else if (unit == "h")
    scale = 3600.0;
  else
    return false;
  *seconds = v * scale;
  return true;
}

// argc must be at least 1, since argv[0] is skipped. The options are returned even when ok is
// false.
ParseResult ParseOptions(int argc, const char* const* argv) {
  ParseResult result;
  Raw raw;
  std::string error = cli::Scan(
      std::vector<std::string>(argv + 1, argv + argc), kOptionRules,
      [&raw](std::size_t index, const std::string& value) {
        raw.given.insert(OptionId(index));
        return Apply(OptionId(index), value, &raw);
      },
      &raw.operands);
  const Options& o = raw.options;
  // --help, --version and --list-params need no device, so the request checks are skipped for
  // them; an error from the scan itself still stands.
  if (error.empty() && !o.help && !o.version && !o.listParams)
    error = o.via.empty() ? BuildRequests(raw, &raw.options)
                          : BuildLentRequests(raw, &raw.options);
  // On success the set holds at most one format; with none given, kAuto stays.
  if (!raw.formats.empty()) raw.options.format = *raw.formats.begin();
  result.options = raw.options;
  result.ok = error.empty();
  result.error = error;
  return result;
}

// A copy, apart from two values that are worked out here: the guard time and the retries.
LoopSettings LoopSettingsOf(const Options& o) {
  constexpr int kScanRetries = 0;
  LoopSettings s;
  s.timeoutMs = o.timeoutMs;
  s.gapMs = o.gapMs;
  // A guard of 0 is kept as given; only the -1 of a missing --guard is replaced, by a default that
  // depends on the timeout and the baud rate.
  s.guardMs =
      o.guardMs >= 0 ? o.guardMs : DefaultGuardMs(o.timeoutMs, o.serial.baud);
  s.reconnect = o.reconnect;
  s.binary = o.binary;
  s.singleStation = o.singleStation;
  s.station = o.station;
  // "--scan 1-32" runs with 0 retries, "--scan 1-32 -r 2" with 2, and polling without -r with the
  // 2 from Options.
  s.retries = !o.scan.empty() && !o.retriesGiven ? kScanRetries : o.retries;
  s.maxRegisters = o.maxRegisters;
  s.probeMaxS = o.probeMaxS;
  s.cyclic = o.cyclic;
  s.once = o.once;
  s.writes = o.writes;
  s.scan = o.scan;
  s.count = o.count;
  s.durationS = o.durationS;
  s.intervalMs = o.intervalMs;
  s.pauseAfterPass = o.pauseAfterPass;
  return s;
}

}  // namespace zpoll
