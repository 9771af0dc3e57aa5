#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <tuple>

#include "instrument.h"

namespace zpoll {

namespace {

// Binary write frames state their length in one byte: 22 bytes of header
// and checksum plus 2 per register must stay below 256.
constexpr int kMaxRegistersLimit = 116;
constexpr int kMaxStation = 255;

bool ParseLong(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool ParseInt(const std::string& text, int low, int high, int* out) {
  long v;
  if (!ParseLong(text, low, high, &v)) return false;
  *out = int(v);
  return true;
}

bool ParseFloat(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

enum class Arg { kNone, kRequired };

struct OptionDef {
  char shortName;  // 0: long form only
  const char* longName;
  Arg arg;
};

const OptionDef kOptionDefs[] = {
    {'b', "baud", Arg::kRequired},     {'d', "data-bits", Arg::kRequired},
    {'p', "parity", Arg::kRequired},   {'s', "stop-bits", Arg::kRequired},
    {'t', "timeout", Arg::kRequired},  {'g', "gap", Arg::kRequired},
    {'B', "binary", Arg::kNone},       {'a', "single-station", Arg::kRequired},
    {'r', "retries", Arg::kRequired},  {'R', "max-registers", Arg::kRequired},
    {'L', "library", Arg::kRequired},  {'o', "once", Arg::kRequired},
    {'w', "write", Arg::kRequired},    {'c', "count", Arg::kRequired},
    {'D', "duration", Arg::kRequired}, {'i', "interval", Arg::kRequired},
    {'j', "json", Arg::kNone},         {0, "csv", Arg::kNone},
    {0, "table", Arg::kNone},          {'x', "hex", Arg::kNone},
    {'q', "quiet", Arg::kNone},        {'T', "trace", Arg::kNone},
    {'h', "help", Arg::kNone},         {'V', "version", Arg::kNone}};

const OptionDef* FindShort(char c) {
  for (const OptionDef& s : kOptionDefs)
    if (s.shortName == c) return &s;
  return nullptr;
}

const OptionDef* FindLong(const std::string& name) {
  for (const OptionDef& s : kOptionDefs)
    if (name == s.longName) return &s;
  return nullptr;
}

// What the command line said, before the variables can be read (they depend
// on the frame family and the station mode, which may come later).
struct Raw {
  Options options;
  std::vector<std::string> positional;
  std::vector<std::string> once;
  std::vector<std::string> writes;
};

bool ParseParity(const std::string& v, char* out) {
  if (v == "none" || v == "n" || v == "N")
    *out = 'N';
  else if (v == "even" || v == "e" || v == "E")
    *out = 'E';
  else if (v == "odd" || v == "o" || v == "O")
    *out = 'O';
  else
    return false;
  return true;
}

// Applies one option; an error text when its value is not acceptable.
std::string Apply(const OptionDef& def, const std::string& v, Raw* raw) {
  Options& o = raw->options;
  const std::string name = std::string("--") + def.longName;
  switch (def.shortName) {
    case 'b':
      if (!ParseInt(v, 1, 4000000, &o.serial.baud) ||
          !IsSupportedBaud(o.serial.baud))
        return name + ": unsupported baud rate '" + v + "'";
      return "";
    case 'd':
      return ParseInt(v, 5, 8, &o.serial.dataBits) ? "" : name + ": 5 to 8";
    case 'p':
      return ParseParity(v, &o.serial.parity) ? ""
                                              : name + ": none, even or odd";
    case 's':
      if (!ParseInt(v, 1, 2, &o.serial.stopBits)) return name + ": 1 or 2";
      return "";
    case 't':
      return ParseInt(v, 1, 600000, &o.timeoutMs) ? ""
                                                  : name + ": 1 to 600000 ms";
    case 'g':
      return ParseInt(v, 1, 60000, &o.gapMs) ? "" : name + ": 1 to 60000 ms";
    case 'B':
      o.binary = true;
      return "";
    case 'a':
      o.singleStation = true;
      return ParseInt(v, 0, kMaxStation, &o.station)
                 ? ""
                 : name + ": station 0 to 255";
    case 'r':
      return ParseInt(v, 0, 1000, &o.retries) ? "" : name + ": 0 to 1000";
    case 'R':
      return ParseInt(v, 1, kMaxRegistersLimit, &o.maxRegisters)
                 ? ""
                 : name +
                       ": 1 to 116 (a binary write frame states its "
                       "length in one byte)";
    case 'L':
      o.library = v;
      return v.empty() ? name + ": empty path" : "";
    case 'o':
      raw->once.push_back(v);
      return "";
    case 'w':
      raw->writes.push_back(v);
      return "";
    case 'c':
      return ParseLong(v, 1, 1000000000L, &o.count) ? "" : name + ": 1 or more";
    case 'D':
      return ParseDuration(v, &o.durationS) && o.durationS > 0
                 ? ""
                 : name + ": a time such as 10, 2.5, 500ms or 1m";
    case 'i':
      return ParseInt(v, 0, 3600000, &o.intervalMs) ? ""
                                                    : name + ": 0 or more ms";
    case 'j':
      o.format = OutputFormat::kJson;
      return "";
    case 'x':
      o.hex = true;
      return "";
    case 'q':
      o.quiet = true;
      return "";
    case 'T':
      o.trace = true;
      return "";
    case 'h':
      o.help = true;
      return "";
    case 'V':
      o.version = true;
      return "";
    default:
      break;
  }
  if (name == "--csv") o.format = OutputFormat::kCsv;
  if (name == "--table") o.format = OutputFormat::kTable;
  return "";
}

// Splits argv into options and positional words.
std::string Scan(int argc, const char* const* argv, Raw* raw) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (optionsEnd || word == "-" || word.size() < 2 || word[0] != '-') {
      raw->positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnd = true;
      continue;
    }
    if (word[1] == '-') {
      const size_t eq = word.find('=');
      const std::string name =
          word.substr(2, eq == std::string::npos ? eq : eq - 2);
      const OptionDef* def = FindLong(name);
      if (def == nullptr) return "unknown option --" + name;
      std::string value;
      if (def->arg == Arg::kNone) {
        if (eq != std::string::npos) return "--" + name + " takes no value";
      } else if (eq != std::string::npos) {
        value = word.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return "--" + name + " needs a value";
      }
      const std::string error = Apply(*def, value, raw);
      if (!error.empty()) return error;
      continue;
    }
    for (size_t k = 1; k < word.size(); ++k) {
      const OptionDef* def = FindShort(word[k]);
      if (def == nullptr) return std::string("unknown option -") + word[k];
      std::string value;
      if (def->arg == Arg::kRequired) {
        if (k + 1 < word.size())
          value = word.substr(k + 1);
        else if (i + 1 < argc)
          value = argv[++i];
        else
          return std::string("-") + word[k] + " needs a value";
        k = word.size();
      }
      const std::string error = Apply(*def, value, raw);
      if (!error.empty()) return error;
    }
  }
  return "";
}

std::string BuildRequests(const Raw& raw, Options* o) {
  if (raw.positional.empty()) return "no device given";
  o->device = raw.positional[0];
  std::string error;
  for (size_t i = 1; i < raw.positional.size(); ++i) {
    Variable v;
    if (!ParseVariable(raw.positional[i], *o, &v, &error)) return error;
    o->cyclic.push_back(v);
  }
  for (const std::string& text : raw.once) {
    Variable v;
    if (!ParseVariable(text, *o, &v, &error)) return "--once: " + error;
    o->once.push_back(v);
  }
  std::set<std::tuple<int, int, int, int>> targets;
  for (const std::string& text : raw.writes) {
    Write w;
    if (!ParseWrite(text, *o, &w, &error)) return "--write: " + error;
    const Variable& t = w.target;
    // Queued writes to the same registers replace each other.
    if (!targets.insert(std::make_tuple(t.station, t.area, t.address, t.count))
             .second)
      return "--write: " + t.label + " is written twice";
    o->writes.push_back(w);
  }
  if (o->cyclic.empty() && o->once.empty() && o->writes.empty())
    return "nothing to do: name variables to poll, --once or --write";
  return "";
}

}  // namespace

bool ParseDuration(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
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

bool ParseVariable(const std::string& text, const Options& options,
                   Variable* out, std::string* error) {
  std::vector<std::string> f = Split(text, ':');
  const size_t fields = options.binary ? 4 : 2;
  Variable v;
  v.label = text;
  if (f.size() == fields - 1 && options.singleStation) {
    f.insert(f.begin(), std::to_string(options.station));
  } else if (f.size() != fields) {
    *error = "'" + text + "': expected " +
             (options.binary ? "STATION:AREA:ADDRESS:COUNT (2:0:10:4)"
                             : "STATION:MNEMONIC (1:PV)");
    return false;
  }
  if (!ParseInt(f[0], 0, kMaxStation, &v.station)) {
    *error = "'" + text + "': station 0 to 255";
    return false;
  }
  if (options.singleStation && v.station != options.station) {
    *error = "'" + text + "': single-station mode talks to station " +
             std::to_string(options.station) + " only";
    return false;
  }
  if (!options.binary) {
    const std::string& m = f[1];
    v.address = m.size() == 2 ? instrument::ParameterIndex(m[0], m[1]) : -1;
    if (v.address < 0) {
      *error = "'" + text + "': unknown mnemonic '" + m + "'";
      return false;
    }
    v.count = 2;  // one value
    *out = v;
    return true;
  }
  if (!ParseInt(f[1], 0, 65535, &v.area) ||
      !ParseInt(f[2], 0, 0x7FFFFFFF, &v.address) ||
      !ParseInt(f[3], 1, 65535, &v.count)) {
    *error = "'" + text +
             "': area 0 to 65535, address 0 or more, count 1 "
             "to 65535";
    return false;
  }
  // Single-station mode polls area 0 only, and keeps 50 values.
  if (options.singleStation && (v.area != 0 || v.address + v.count / 2 > 50)) {
    *error = "'" + text +
             "': single-station mode holds area 0, addresses 0 "
             "to 49";
    return false;
  }
  *out = v;
  return true;
}

bool ParseWrite(const std::string& text, const Options& options, Write* out,
                std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "'" + text + "': expected VARIABLE=VALUE";
    return false;
  }
  Write w;
  if (!ParseVariable(text.substr(0, eq), options, &w.target, error))
    return false;
  for (const std::string& part : Split(text.substr(eq + 1), ',')) {
    float value;
    if (!ParseFloat(part, &value)) {
      *error = "'" + text + "': '" + part + "' is not a number";
      return false;
    }
    w.values.push_back(value);
  }
  if (!options.binary && w.values.size() != 1) {
    *error = "'" + text + "': one value per parameter";
    return false;
  }
  if (options.binary && w.target.area != 0) {
    *error = "'" + text + "': writes go to area 0";
    return false;
  }
  if (options.binary && size_t(w.target.count) != 2 * w.values.size()) {
    *error = "'" + text + "': " + std::to_string(w.target.count) +
             " registers hold " + std::to_string(w.target.count / 2) +
             " values (two registers each), " +
             std::to_string(w.values.size()) + " given";
    return false;
  }
  *out = w;
  return true;
}

ParseResult ParseOptions(int argc, const char* const* argv) {
  ParseResult result;
  Raw raw;
  std::string error = Scan(argc, argv, &raw);
  if (error.empty() && !raw.options.help && !raw.options.version)
    error = BuildRequests(raw, &raw.options);
  result.options = raw.options;
  result.ok = error.empty();
  result.error = error;
  return result;
}

std::string UsageText(const char* program) {
  std::string p = program;
  return "Usage: " + p +
         " [OPTIONS] DEVICE [VARIABLE...]\n"
         R"(
Polls instruments on a serial line through libzumik.so: reads the named
variables over and over and shows their values, reads once and writes.

Variables
  ASCII frames (the default)  STATION:MNEMONIC, e.g. 1:PV 1:OP 2:SP
  binary frames (-B)          STATION:AREA:ADDRESS:COUNT, COUNT registers of
                              16 bits, two per value, e.g. 2:0:10:4
  In single-station mode (-a) the station may be left out: PV, 0:10:4.

Serial line
  -b, --baud RATE            baud rate (9600)
  -d, --data-bits N          5, 6, 7 or 8 (8)
  -p, --parity P             none, even or odd (none)
  -s, --stop-bits N          1 or 2 (1)
  -t, --timeout MS           response timeout (500)
  -g, --gap MS               silence that ends an answer of open length (20)

Driver
  -B, --binary               binary frames instead of ASCII poll and write
                             frames
  -a, --single-station N     single-station mode: every request goes to
                             station N (default: multi-station mode)
  -r, --retries N            bad answers repeated before an exchange fails
                             for good (2)
  -R, --max-registers N      most registers one binary request carries,
                             1 to 116 (32); ASCII frames carry one parameter
  -L, --library PATH         the libzumik.so to load (default: the one built
                             or installed with this program, else the
                             system's loader path)

Requests
  -o, --once VARIABLE        read once (repeatable)
  -w, --write VARIABLE=V[,V...]
                             write (repeatable). ASCII: one value, 0.0 to
                             999.9; binary: area 0, one value per two
                             registers, e.g. 2:0:10:4=1.5,2.5

Running
  -c, --count N              stop after N passes over the variables
  -D, --duration TIME        stop after TIME (10, 2.5, 500ms, 1m)
  -i, --interval MS          pause after each pass (250)
  Without a variable to poll, the program ends when its one-shot reads and
  writes are done. Ctrl-C stops it cleanly.

Output
      --table                live table (the default on a terminal)
  -j, --json                 JSON lines with timestamps (the default when
                             the output is not a terminal)
      --csv                  CSV with a header line
  -x, --hex                  values as the bytes the driver delivers
  -q, --quiet                no values; errors and the statistics only
  -T, --trace                every frame and answer in hex with the
                             driver's result code and the round trip, on
                             standard error
  -h, --help                 this text
  -V, --version              the program's version

Exit status: 0 all succeeded, 1 some exchange failed for good, 2 usage
error, 3 the port or the library could not be opened.

Examples
  )" + p +
         R"( /dev/ttyUSB0 1:PV 1:OP 1:SP 2:PV
  )" + p +
         R"( -b 19200 -p even -d 7 /dev/ttyS0 3:PV -c 10 --csv
  )" + p +
         R"( -w 1:SP=42.5 -o 1:SP /dev/ttyUSB0
  )" + p +
         R"( -B -R 16 /dev/ttyUSB0 1:0:0:8 2:0:10:4 -D 30s -j
  )" + p +
         R"( -B -a 5 -w 0:10:2=12.5 /dev/ttyUSB0 0:10:2 -T -c 3
)";
}

}  // namespace zpoll
