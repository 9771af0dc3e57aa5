/*
 * Turns the command line into an Options value, or into one error text that names what is wrong.
 * ParseOptions lets cli::Scan split the arguments by kOptionRules and hands each option's index
 * and value to Apply, which checks the value and stores it. Check then looks at combinations that
 * no single option can judge, such as which kind of line was chosen. Throughout, an empty error
 * text means success, so a helper that returns text must return none when the value is good.
 */
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "command_line.h"
#include "net_address.h"
#include "port.h"

namespace sim {

namespace {

bool ToSeed(const std::string& text, std::uint64_t* out) {
  // The first character must be a digit because strtoull skips leading blanks and accepts a sign:
  // "-1" would come back as the largest unsigned value instead of an error. The errno test below
  // catches numbers too large for the type, and the end test catches a tail, as in "5x".
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// These values double as indexes into kOptionRules: ParseOptions casts a table index to an
// OptionId, and Bad looks a name up the other way. A new option goes at the same place in both
// lists; otherwise values reach the wrong case in Apply and errors name the wrong option.
enum OptionId {
  kDevice,
  kPty,
  kListen,
  kLink,
  kBaud,
  kDataBits,
  kParity,
  kStopBits,
  kRs485,
  kStations,
  kBelowZero,
  kMovingRegisters,
  kSeed,
  kFault,
  kLateMs,
  kGapMs,
  kIdleMs,
  kClientTimeout,
  kPaceBaud,
  kLog,
  kPreset,
  kControl,
  kQuiet,
  kVerbose,
  kHelp,
  kVersion
};

// In the order of OptionId.
const std::vector<cli::OptionRule> kOptionRules = {
    {"device", 0, true},     {"pty", 0, false},
    {"listen", 0, true},     {"link", 0, true},
    {"baud", 'b', true},     {"data-bits", 'd', true},
    {"parity", 'p', true},   {"stop-bits", 's', true},
    {"rs485", 0, true},      {"stations", 'S', true},
    {"below-zero", 0, true}, {"moving-registers", 0, false},
    {"seed", 0, true},       {"fault", 'f', true},
    {"late-ms", 0, true},    {"gap-ms", 0, true},
    {"idle-ms", 0, true},    {"client-timeout", 0, true},
    {"pace-baud", 0, true},  {"log", 'l', true},
    {"preset", 0, true},     {"control", 0, true},
    {"quiet", 'q', false},   {"verbose", 'v', false},
    {"help", 'h', false},    {"version", 'V', false}};

// Added to the error for a bad --device, so that the user sees the accepted forms beside the
// reason for the refusal.
const char* const kLineForms = "a path, tcp:HOST:PORT or rfc2217:HOST:PORT";

// The name comes from the table, so a message follows a renamed option by itself. A bad seed gives
// "--seed: 0 or more".
std::string Bad(OptionId id, const std::string& limits) {
  return "--" + std::string(kOptionRules[std::size_t(id)].longName) + ": " +
         limits;
}

// The field is written even when the value is empty; the false result then becomes an error in
// Apply, and ParseOptions fails before anyone uses the field.
bool NotEmpty(const std::string& value, std::string* field) {
  *field = value;
  return !value.empty();
}

// The line's options: the grammar both tools share, and the data bits
// that can carry the frames.
std::string ApplyLine(OptionId id, const std::string& v, LineSettings* line) {
  switch (id) {
    case kBaud:
      return serial::ParseBaud(v, line) ? "" : Bad(id, serial::kBaudLimits);
    case kDataBits:
      return serial::ParseDataBits(v, line) ? ""
                                            : Bad(id, serial::kDataBitsLimits);
    case kParity:
      return serial::ParseParity(v, line) ? "" : Bad(id, serial::kParityLimits);
    case kRs485:
      return serial::ParseRs485(v, line) ? "" : Bad(id, serial::kRs485Limits);
    // This stands for kStopBits, the one remaining id that Apply sends here. Another line option
    // added to that group in Apply needs a case of its own above, or its value would be parsed as
    // stop bits.
    default:
      return serial::ParseStopBits(v, line) ? ""
                                            : Bad(id, serial::kStopBitsLimits);
  }
}

// - for standard input, else the path of a socket; one of each at most.
std::string ApplyControl(const std::string& v, Options* o) {
  // Standard input and a socket are kept in separate fields, so one "-" and one path may be given
  // together, in either order. A second of the same sort is refused rather than replacing the
  // first.
  if (v.empty()) return Bad(kControl, "- (standard input) or a socket path");
  if (v == "-") {
    if (o->controlInput) return Bad(kControl, "standard input is given twice");
    o->controlInput = true;
    return "";
  }
  if (!o->controlSocket.empty()) return Bad(kControl, "one socket at most");
  o->controlSocket = v;
  return "";
}

// One option and its value; an error text when the value is bad.
std::string Apply(OptionId id, const std::string& v, Options* o) {
  // Options that take no value set a flag and ignore v. Most single values are simply assigned, so
  // a later one replaces an earlier one, while --fault and --preset add to a list. There is no
  // default case: the return after the switch serves only an id outside the enum.
  switch (id) {
    case kBaud:
    case kDataBits:
    case kParity:
    case kStopBits:
    case kRs485:
      return ApplyLine(id, v, &o->line);
    case kDevice: {
      o->device = v;
      // The name is stored before it is checked, which does no harm because an error here makes
      // ParseOptions fail. CheckPortName only supplies the reason; the option's name and the
      // accepted forms are added here.
      const std::string error = serial::CheckPortName(v);
      return error.empty() ? "" : Bad(id, error + " (" + kLineForms + ")");
    }
    case kListen: {
      serial::NetAddress address;
      o->listen = v;
      // Only the text is kept; the parsed address serves this check alone. AnswerOnConnections
      // parses the same text again without looking at the result, so a bad address has to be
      // turned away here. The kind is tested as well, because an address may parse and still not
      // be plain TCP, which is all the listener offers.
      const std::string error = serial::ParseNetAddress(v, true, &address);
      if (error.empty() && address.kind != serial::NetAddress::kTcp)
        return Bad(id, "tcp:HOST:PORT");
      return error.empty() ? "" : Bad(id, error);
    }
    case kPty:
      o->pty = true;
      return "";
    case kLink:
      return NotEmpty(v, &o->link) ? "" : Bad(id, "a path");
    case kStations:
      return ParseStations(v, &o->sim.stations)
                 ? ""
                 : Bad(id, "station numbers 0 to 255, e.g. 1,2,5 or 1-4");
    case kBelowZero:
      return ParseStations(v, &o->sim.belowZero)
                 ? ""
                 : Bad(id, "station numbers 0 to 255, e.g. 3 or 1-4");
    case kMovingRegisters:
      o->sim.movingRegisters = true;
      return "";
    case kSeed:
      return ToSeed(v, &o->sim.seed) ? "" : Bad(id, "0 or more");
    case kFault: {
      std::string error;
      // Rules are appended in the order given, and that order matters: when several fire on one
      // request, Decide takes the first. ParseFaultRule leaves error untouched on success, so the
      // empty string is returned as success.
      const auto rule = ParseFaultRule(v, &error);
      if (rule) o->sim.faults.push_back(*rule);
      return error;
    }
    case kLateMs:
      // The limits appear three times: in this call, in the message below it and in HelpText.
      // Change them together; the same holds for the other numeric options.
      return cli::ParseInteger(v, 0, 600000, &o->sim.timing.lateMs)
                 ? ""
                 : Bad(id, "0 to 600000 ms");
    case kGapMs:
      return cli::ParseInteger(v, 0, 60000, &o->sim.timing.gapMs)
                 ? ""
                 : Bad(id, "0 to 60000 ms");
    case kIdleMs:
      return cli::ParseInteger(v, 1, 60000, &o->idleMs)
                 ? ""
                 : Bad(id, "1 to 60000 ms");
    case kClientTimeout:
      return cli::ParseInteger(v, 1, 3600, &o->clientTimeoutS)
                 ? ""
                 : Bad(id, "1 to 3600 s");
    case kPaceBaud:
      // Zero is a valid value here, meaning no pacing, and main adjusts the timer slack only for a
      // rate above it.
      return cli::ParseInteger(v, 0, 4000000, &o->paceBaud)
                 ? ""
                 : Bad(id, "0 to 4000000");
    case kLog:
      return NotEmpty(v, &o->logPath) ? "" : Bad(id, "a path");
    case kPreset:
      // Files are kept in the order given, and LoadPresets runs them in that order, stopping at
      // the first that fails.
      o->presets.push_back(v);
      return v.empty() ? Bad(id, "a path") : "";
    case kControl:
      return ApplyControl(v, o);
    case kQuiet:
      o->quiet = true;
      return "";
    case kVerbose:
      o->verbose = true;
      return "";
    case kHelp:
      o->help = true;
      return "";
    case kVersion:
      o->version = true;
      return "";
  }
  return "";
}

// Reports the first broken rule only, in the order of the chain. The test of --link protects more
// than the syntax: Line's destructor removes a link that leads to its port's name without asking
// whether the port is a pseudo-terminal, so with --device it could delete a symlink the user made
// to that device.
bool Check(const Options& o, std::string* error) {
  // Each way of naming a line counts as 1, and the sum must be exactly 1: no line gives 0, and
  // --pty with --device gives 2. AnswerOnLine and main rely on this when they pick the kind of
  // line by testing just one field.
  if (int(o.pty) + int(!o.device.empty()) + int(!o.listen.empty()) != 1)
    *error = "give one of --device LINE, --pty and --listen tcp:HOST:PORT";
  else if (!o.link.empty() && !o.pty)
    *error = "--link goes with --pty";
  else if (o.line.rs485.mode != serial::Rs485Settings::kAsFound &&
           o.device.empty())
    *error = "--rs485 goes with --device";
  else if (o.quiet && o.verbose)
    *error = "--quiet and --verbose exclude each other";
  else
    *error = serial::CheckRs485(o.device, o.line);
  // When the earlier tests pass, the last branch assigns the result of CheckRs485, whose empty
  // text then counts as success.
  return error->empty();
}

}  // namespace

bool ParseStations(const std::string& text, std::vector<int>* stations) {
  // Parsing goes into a local list, so the caller's stations stay as they were when the text is
  // bad.
  std::vector<int> found;
  if (!cli::ParseNumberList(text, 0, 255, &found)) return false;
  // std::unique drops only neighbouring duplicates, so the sort must come first: 2,1,2 becomes
  // 1,2,2 and then 1,2. The result replaces the old list, defaults included, rather than adding to
  // it.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  *stations = found;
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options* o,
                  std::string* error) {
  std::vector<std::string> operands;
  *error = cli::Scan(
      args, kOptionRules,
      [o](std::size_t index, const std::string& value) {
        // The cast is sound only while kOptionRules keeps the order of OptionId. Values go
        // straight into *o, so after a failure it may hold part of the command line and should not
        // be used.
        return Apply(OptionId(index), value, o);
      },
      &operands);
  // The program takes no operands. An error from the scan has precedence, and only the first stray
  // argument is named.
  if (error->empty() && !operands.empty())
    *error = "unexpected argument " + operands[0];
  if (!error->empty()) return false;
  // Help and version skip Check, so that "zumik-sim --help" works without naming a line. Bad
  // values are still refused, since the scan has run by then.
  return o->help || o->version || Check(*o, error);
}

// main prints this with fputs, so a percent sign needs no doubling. The raw string ends at the
// first closing parenthesis directly followed by a double quote, so the text must not contain that
// pair. Limits and defaults are written out by hand: the 1000 and 20 ms for late and split
// answers, for example, repeat the initial values in Timing and have to be changed with them.
const char* HelpText() {
  return R"(Usage: zumik-sim (--device LINE | --pty | --listen tcp:HOST:PORT)
                 [OPTION...]

Answers request frames on a serial line as a set of instruments would:
ASCII poll and write frames and binary read and write frames.

The line:
      --device LINE       the line to answer on: a serial device by its
                          path (locked while in use; a device another
                          program has locked is refused), tcp:HOST:PORT (a
                          raw stream to a serial device server, which sets
                          the line) or rfc2217:HOST:PORT (telnet with the
                          COM-PORT-OPTION: the server's line is set to -b,
                          -d, -p and -s)
      --pty               create a pseudo-terminal and answer on it; its
                          slave path is the first line of standard output
      --listen tcp:HOST:PORT
                          wait for hosts on a TCP port and answer the raw
                          stream of one connection at a time (others wait
                          their turn); the instruments keep their values
                          from one host to the next. PORT 0 takes a free
                          port; the address bound, tcp:HOST:PORT, is the
                          first line of standard output
      --client-timeout S  with --listen: drop a host that sends nothing for
                          S seconds, so that the hosts waiting behind it are
                          served (1 to 3600; 10)
      --link PATH         with --pty: a symlink to the slave, removed on exit;
                          the link of another simulator that runs is
                          refused, an old one replaced
  -b, --baud N            a standard rate from 50 to 1000000 (9600)
  -d, --data-bits N       7 or 8 (8); binary frames need 8
  -p, --parity P          none, even or odd, or n, e, o (none)
  -s, --stop-bits N       1 or 2 (1)
      --rs485 MODE        RS-485 direction control by the serial driver:
                          rts-on-send or rts-after-send, with ,before=MS
                          and ,after=MS (0 to 100), or off; for a UART
                          whose transceiver hangs on RTS (a device that
                          cannot do it is refused, exit 3)
      --pace-baud N       send answers no faster than N baud, 10 bits a byte
                          (0 to 4000000; 0, the default: at once)
      --idle-ms N         quiet time after which a partial frame is dropped
                          (1 to 60000; 100)
  A pseudo-terminal carries bytes whatever the settings: data bits and
  parity other than 8N are accepted for it with a warning.

The instruments:
  -S, --stations LIST     station numbers that answer, e.g. 1,2,5 or 1-4
                          (0 to 255; 1,2)
      --below-zero LIST   of those, the stations whose process runs below
                          zero (a cold store): their setpoint starts
                          negative and values go down to -9999
      --moving-registers  area 0 registers beyond the parameters (address
                          46 on) read, until written, as the station's PV
                          plus the address: values that change as the
                          process does, for hosts that publish changes

Faults (seeded, the same run after run):
      --seed N            seed of every random choice (1)
  -f, --fault RULE        a fault rule; give the option once per rule. RULE
                          is KIND=RATE (fires with probability RATE, 0 to 1)
                          or KIND=every:N (fires on every N-th request it
                          sees), either may end in @STATION to see only the
                          requests to that station. A rule sees the
                          requests that get an answer; the first rule that
                          fires spoils the answer. KIND is one of
                            corrupt  one byte of the answer changed
                            drop     no answer
                            short    the answer cut short
                            split    the answer in 2 to 4 pieces, --gap-ms
                                     apart
                            late     the answer --late-ms after the request
                            junk     1 to 8 noise bytes before the answer
                            wrong    another station answers in its place
      --late-ms N         delay of a late answer (0 to 600000; 1000)
      --gap-ms N          gap between the pieces of a split answer
                          (0 to 60000; 20)

Scripting (the command language: docs/simulator.md, zumik-sim(1)):
      --preset FILE       commands carried out at start, one a line (#
                          begins a comment); give it once per file
      --control -         take commands on standard input while running;
                          each gets one reply line on standard output,
                          after the first line
      --control PATH      take commands on a Unix socket made at PATH (for
                          its owner alone; removed on exit), one reply line
                          per command on the connection
  Commands (replies "ok ..." or "error: ..."):
    set 1:SP 45             a parameter by its mnemonic
    set 1:0:100 12.5        a register (STATION:AREA:ADDRESS) as a single
    set 1:0:100 hex:0000C842  its 4 bytes as the image holds them
    get 1:PV | get 1:0:100  what the station holds
    station 3 off           silent (on: answers again, or a new station;
                            hold: its process stands still; run)
    fault 2 drop=every:3    a fault rule for station 2 (all: every station)
    fault 2 off             takes station 2's rules off (all off: every rule)
    stations | faults | help

Output:
  -l, --log FILE          one JSON line per injected fault to FILE (default:
                          standard error)
  -v, --verbose           one line per request and per answer, in hex
  -q, --quiet             nothing on standard error but errors and the
                          summary
  -h, --help              this text
  -V, --version           the program's version

Options take their value joined or separate (-b9600, --baud=19200,
--baud 19200); short options may be bundled (-vS 1-3).

At exit (SIGINT, SIGTERM or SIGHUP) a summary JSON line goes to standard
error.

Exit status: 0 after a signal, 1 when the line fails or goes away while
running (a host closing its connection to --listen is none) or the fault
log cannot be written, 2 on a usage error, 3 when the line cannot be
opened, is locked by another program, or a server does not set it as
asked, or the control socket cannot be made. A preset that fails is a
usage error, its file and line named.

Examples:
  zumik-sim --pty --link ttyZUMIK
  zumik-sim --listen tcp:127.0.0.1:4001 -S 1-4
  zumik-sim --device /dev/ttyUSB0 -b 19200 -p even -S 1-3
  zumik-sim --pty --seed 7 -f corrupt=0.05 -f drop=every:7
  zumik-sim --pty -f late=0.1@2 --late-ms 1500 --pace-baud 9600
  zumik-sim --pty --preset plant.txt --control "$XDG_RUNTIME_DIR/sim.sock"
)";
}

}  // namespace sim
