#include "variables.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "command_line.h"
#include "instrument.h"
#include "values.h"

namespace host {

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// A decimal number; hexadecimal floats, infinities and NaN are refused.
bool ParseDecimal(const std::string& text, float* out) {
  if (text.empty() || text.find_first_of("xXpP") != std::string::npos)
    return false;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The stations a text names: its own field, or the single station when
// the field is left out.
bool Stations(std::vector<std::string>* fields, std::size_t wanted,
              const VariableGrammar& g, std::vector<int>* stations,
              bool* omitted, std::string* error) {
  *omitted = fields->size() == wanted - 1 && g.singleStation;
  if (*omitted) {
    *stations = {g.station};
    return true;
  }
  if (fields->size() != wanted) {
    *error = g.binary ? "expected STATION:AREA:ADDRESS:COUNT (2:0:10:4)"
                      : "expected STATION:NAME (1:PV)";
    // Registers are named so with binary frames only.
    if (!g.binary && fields->size() == 4)
      *error += "; STATION:AREA:ADDRESS:COUNT needs binary frames (-B)";
    return false;
  }
  if (!cli::ParseNumberList((*fields)[0], 0, kMaxStation, stations)) {
    *error = "station 0 to 255, or a list of them (1-8, 1,3,5)";
    return false;
  }
  fields->erase(fields->begin());
  for (int s : *stations)
    if (g.singleStation && s != g.station) {
      *error = "single-station mode talks to station " +
               std::to_string(g.station) + " only";
      return false;
    }
  return true;
}

bool ParseAscii(const std::vector<std::string>& fields,
                const std::vector<int>& stations, bool omitted,
                std::vector<Variable>* out, std::string* error) {
  if (fields[0].empty()) {
    *error = "no parameter named: give one or more after the station (1:PV)";
    return false;
  }
  std::vector<int> indices;
  for (const std::string& name : Split(fields[0], ',')) {
    const int index = FindParameter(name, error);
    if (index < 0) return false;
    indices.push_back(index);
  }
  for (int station : stations)
    for (int index : indices) {
      Variable v;
      v.station = station;
      v.address = index;
      v.count = kRegistersPerValue;
      v.label = VariableLabel(v, false, !omitted);
      out->push_back(v);
    }
  return true;
}

bool ParseBinary(const std::vector<std::string>& f,
                 const std::vector<int>& stations, bool omitted,
                 const VariableGrammar& g, std::vector<Variable>* out,
                 std::string* error) {
  Variable v;
  if (!cli::ParseInteger(f[0], 0, 65535, &v.area) ||
      !cli::ParseInteger(f[1], 0, 0x7FFFFFFF, &v.address) ||
      !cli::ParseInteger(f[2], 1, 65535, &v.count)) {
    *error = "area 0 to 65535, address 0 or more, count 1 to 65535";
    return false;
  }
  // Area 0 holds values of two registers; an odd count would leave half
  // of one unread.
  if (v.area == 0 && v.count % kRegistersPerValue != 0) {
    *error = "area 0 holds values of two registers: give an even count";
    return false;
  }
  // Single-station mode polls area 0 only, and keeps 50 values.
  if (g.singleStation &&
      (v.area != 0 || long(v.address) + v.count / kRegistersPerValue > 50)) {
    *error = "single-station mode holds area 0, addresses 0 to 49";
    return false;
  }
  for (int station : stations) {
    v.station = station;
    v.label = VariableLabel(v, true, !omitted);
    out->push_back(v);
  }
  return true;
}

}  // namespace

std::string VariableLabel(const Variable& v, bool binary, bool withStation) {
  const std::string registers = binary ? std::to_string(v.area) + ":" +
                                             std::to_string(v.address) + ":" +
                                             std::to_string(v.count)
                                       : instrument::ParameterName(v.address);
  return withStation ? std::to_string(v.station) + ":" + registers : registers;
}

int FindParameter(const std::string& name, std::string* error) {
  std::vector<int> sameLetters;
  std::vector<std::string> near;
  for (int i = 0; i < instrument::kParameterCount; ++i) {
    const std::string known = instrument::ParameterName(i);
    if (known == name) return i;
    if (cli::Lower(known) == cli::Lower(name)) sameLetters.push_back(i);
    if (cli::Distance(cli::Lower(known), cli::Lower(name)) <= 1)
      near.push_back(known);
  }
  if (sameLetters.size() == 1) return sameLetters[0];
  if (sameLetters.size() > 1) {
    std::vector<std::string> names;
    for (int i : sameLetters) names.push_back(instrument::ParameterName(i));
    *error = "'" + name + "' may be " + cli::Joined(names) +
             ": give the name as the instrument shows it";
    return -1;
  }
  *error = "no parameter is named '" + name + "'";
  if (!near.empty())
    *error += std::string("; the nearest ") +
              (near.size() == 1 ? "is " : "are ") + cli::Joined(near);
  *error += " (zumik-poll --list-params lists them)";
  return -1;
}

bool ParseVariables(const std::string& text, const VariableGrammar& g,
                    std::vector<Variable>* out, std::string* error) {
  std::vector<std::string> fields = Split(text, ':');
  std::vector<int> stations;
  bool omitted = false;
  const std::size_t wanted = g.binary ? 4 : 2;
  const bool ok =
      Stations(&fields, wanted, g, &stations, &omitted, error) &&
      (g.binary ? ParseBinary(fields, stations, omitted, g, out, error)
                : ParseAscii(fields, stations, omitted, out, error));
  if (!ok) *error = "'" + text + "': " + *error;
  return ok;
}

bool ParseWrites(const std::string& text, const VariableGrammar& g,
                 std::vector<Write>* out, std::string* error) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "'" + text + "': expected VARIABLE=VALUE";
    return false;
  }
  std::vector<Variable> targets;
  if (!ParseVariables(text.substr(0, eq), g, &targets, error)) return false;
  std::vector<float> values, sent;
  for (const std::string& part : Split(text.substr(eq + 1), ',')) {
    float value;
    long tenths = 0;
    if (!ParseDecimal(part, &value) ||
        (!g.binary && !DecimalTenths(part, &tenths))) {
      *error = "'" + text + "': '" + part + "' is not a decimal number";
      return false;
    }
    values.push_back(value);
    sent.push_back(g.binary ? value : float(double(tenths) / 10.0));
  }
  for (const Variable& t : targets) {
    if (!g.binary && values.size() != 1) {
      *error = "'" + text + "': one value per parameter";
      return false;
    }
    if (g.binary && t.area != 0) {
      *error = "'" + text + "': writes go to area 0";
      return false;
    }
    if (g.binary && std::size_t(t.count) != 2 * values.size()) {
      *error = "'" + text + "': " + std::to_string(t.count) +
               " registers hold " + std::to_string(t.count / 2) +
               " values (two registers each), " +
               std::to_string(values.size()) + " given";
      return false;
    }
    out->push_back({t, values, sent, ""});
  }
  return true;
}

std::string ParameterList() {
  // What the simulator and the instruments it plays use the parameters
  // for, where that is known.
  const auto meaning = [](int index) -> std::string {
    switch (index) {
      case 0:
        return "process value";
      case 1:
        return "output";
      case 2:
        return "setpoint";
      case 7:
        return "proportional band";
      default:
        break;
    }
    if (index < 22) return "";
    static const char* const kSegment[] = {"rate", "level", "time"};
    return "program segment " + std::to_string((index - 19) / 3) + " " +
           kSegment[(index - 22) % 3];
  };
  std::string text =
      "The parameters that ASCII frames poll and write, by the names the "
      "instrument\nshows (letters count as they are: HB and Hb are two "
      "parameters). Name them\nas STATION:NAME, e.g. 1:PV; binary frames "
      "read parameter INDEX as area 0,\naddress INDEX, 2 registers "
      "(1:0:INDEX:2).\n\nINDEX  NAME  MEANING\n";
  for (int i = 0; i < instrument::kParameterCount; ++i) {
    char row[80];
    std::snprintf(row, sizeof row, "%5d  %-4s  %s", i,
                  instrument::ParameterName(i).c_str(), meaning(i).c_str());
    std::string line = row;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace host
