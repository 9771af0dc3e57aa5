#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

bool ToLong(const std::string& text, long low, long high, long* out) {
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool ToInt(const std::string& text, long low, long high, int* out) {
  long v = 0;
  if (!ToLong(text, low, high, &v)) return false;
  *out = int(v);
  return true;
}

bool ToSeed(const std::string& text, std::uint64_t* out) {
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ToParity(const std::string& text, char* out) {
  if (text == "none")
    *out = 'N';
  else if (text == "even")
    *out = 'E';
  else if (text == "odd")
    *out = 'O';
  else
    return false;
  return true;
}

bool TakesValue(const std::string& name) {
  static const char* const kNames[] = {
      "--device",    "--link",     "--baud",      "--data-bits", "--parity",
      "--stop-bits", "--stations", "--seed",      "--fault",     "--late-ms",
      "--gap-ms",    "--idle-ms",  "--pace-baud", "--log"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// One option and its value; false with *error set when the value is bad.
bool Apply(const std::string& name, const std::string& value, Options* o,
           std::string* error) {
  bool ok = true;
  if (name == "--device") {
    o->device = value;
    ok = !value.empty();
  } else if (name == "--link") {
    o->link = value;
    ok = !value.empty();
  } else if (name == "--baud") {
    ok = ToInt(value, 1, 4000000, &o->line.baud) &&
         serial::IsSupportedBaud(o->line.baud);
  } else if (name == "--data-bits") {
    ok = ToInt(value, 5, 8, &o->line.dataBits);
  } else if (name == "--parity") {
    ok = ToParity(value, &o->line.parity);
  } else if (name == "--stop-bits") {
    ok = ToInt(value, 1, 2, &o->line.stopBits);
  } else if (name == "--stations") {
    ok = ParseStations(value, &o->sim.stations);
  } else if (name == "--seed") {
    ok = ToSeed(value, &o->sim.seed);
  } else if (name == "--fault") {
    const auto rule = ParseFaultRule(value, error);
    if (!rule) return false;
    o->sim.faults.push_back(*rule);
  } else if (name == "--late-ms") {
    ok = ToInt(value, 0, 600000, &o->sim.timing.lateMs);
  } else if (name == "--gap-ms") {
    ok = ToInt(value, 0, 60000, &o->sim.timing.gapMs);
  } else if (name == "--idle-ms") {
    ok = ToInt(value, 1, 60000, &o->idleMs);
  } else if (name == "--pace-baud") {
    ok = ToInt(value, 0, 4000000, &o->paceBaud);
  } else if (name == "--log") {
    o->logPath = value;
    ok = !value.empty();
  } else {
    *error = "unknown option " + name;
    return false;
  }
  if (!ok) *error = "bad value '" + value + "' for " + name;
  return ok;
}

bool Flag(const std::string& name, Options* o) {
  if (name == "--pty")
    o->pty = true;
  else if (name == "--quiet")
    o->quiet = true;
  else if (name == "--verbose")
    o->verbose = true;
  else if (name == "--help" || name == "-h")
    o->help = true;
  else
    return false;
  return true;
}

bool Check(const Options& o, std::string* error) {
  if (o.pty == !o.device.empty())
    *error = "give either --device PATH or --pty";
  else if (!o.link.empty() && !o.pty)
    *error = "--link goes with --pty";
  else if (o.quiet && o.verbose)
    *error = "--quiet and --verbose exclude each other";
  else
    return true;
  return false;
}

}  // namespace

bool ParseStations(const std::string& text, std::vector<int>* stations) {
  std::vector<int> found;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(from, comma - from);
    const std::size_t dash = item.find('-');
    int low = 0, high = 0;
    if (dash == std::string::npos) {
      if (!ToInt(item, 0, 255, &low)) return false;
      high = low;
    } else if (!ToInt(item.substr(0, dash), 0, 255, &low) ||
               !ToInt(item.substr(dash + 1), 0, 255, &high) || high < low) {
      return false;
    }
    for (int n = low; n <= high; ++n) found.push_back(n);
    from = comma + 1;
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  *stations = found;
  return !found.empty();
}

bool ParseOptions(const std::vector<std::string>& args, Options* o,
                  std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (Flag(name, o)) continue;
    std::string value;
    const std::size_t eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      if (Flag(name, o)) {
        *error = name + " takes no value";
        return false;
      }
    } else if (name.rfind("--", 0) != 0) {
      *error = "unexpected argument " + name;
      return false;
    } else if (!TakesValue(name)) {
      *error = "unknown option " + name;
      return false;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
    if (!Apply(name, value, o, error)) return false;
  }
  return o->help || Check(*o, error);
}

const char* HelpText() {
  return R"(Usage: zumik-sim (--device PATH | --pty) [options]

Answers request frames on a serial line as a set of instruments would:
ASCII poll and write frames and binary read and write frames.

The line:
  --device PATH      serial device to answer on
  --baud N           its speed (a standard rate, 50 to 1000000; default 9600)
  --data-bits N      5 to 8 (default 8)
  --parity P         none, even or odd (default none)
  --stop-bits N      1 or 2 (default 1)
  --pty              create a pseudo-terminal and answer on it; its slave
                     path is the first line of standard output
  --link PATH        with --pty: a symlink to the slave, removed on exit
  --pace-baud N      send answers no faster than N baud (10 bits a byte)
  --idle-ms N        quiet time after which a partial frame is dropped
                     (default 100)

The instruments:
  --stations LIST    station numbers that answer, e.g. 1,2,5 or 1-4
                     (default 1,2; numbers 0 to 255)

Faults (seeded, the same run after run):
  --seed N           seed of every random choice (default 1)
  --fault RULE       a fault rule; give the option once per rule. RULE is
                     KIND=RATE      fires with probability RATE (0 to 1)
                     KIND=every:N   fires on every N-th request it sees
                     and either may end in @STATION to see only requests
                     to that station. A rule sees the requests that get an
                     answer; the first rule that fires spoils the answer.
                     KIND is one of
                       corrupt  one byte of the answer changed
                       drop     no answer
                       short    the answer cut short
                       split    the answer in 2 to 4 pieces, --gap-ms apart
                       late     the answer --late-ms after the request
                       junk     1 to 8 noise bytes before the answer
                       wrong    another station answers in its place
  --late-ms N        delay of a late answer (default 1000)
  --gap-ms N         gap between the pieces of a split answer (default 20)

Output:
  --log FILE         one JSON line per injected fault to FILE (default:
                     standard error)
  --verbose          one line per request and per answer, in hex
  --quiet            nothing on standard error but errors and the summary
  --help             this text

At exit (SIGINT or SIGTERM) a summary JSON line goes to standard error.
Exit codes: 0 after a signal, 1 on a line error, 2 on a usage error,
3 when the line cannot be opened.

Examples:
  zumik-sim --pty --link ttyZUMIK
  zumik-sim --device /dev/ttyUSB0 --baud 19200 --parity even --stations 1-3
  zumik-sim --pty --seed 7 --fault corrupt=0.05 --fault drop=every:7
  zumik-sim --pty --fault late=0.1@2 --late-ms 1500 --pace-baud 9600
)";
}

}  // namespace sim
