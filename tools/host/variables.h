// The variables that zumik-poll's command line names: ASCII parameters by
// the names the instrument shows, runs of binary registers, station lists
// that expand to one variable per station, and writes.
#ifndef ZUMIK_TOOLS_HOST_VARIABLES_H
#define ZUMIK_TOOLS_HOST_VARIABLES_H

#include <string>
#include <vector>

namespace host {

// One variable. An ASCII variable is one parameter: its address is the
// parameter's index, and its value is one single of two registers. A
// binary variable is a run of 16-bit registers.
struct Variable {
  std::string label;  // as shown: "1:PV", "2:0:10:4", "PV" with -a
  int station = 0;
  int area = 0;
  int address = 0;
  int count = 0;  // registers

  // The same registers of the same station.
  bool SameAs(const Variable& o) const {
    return station == o.station && area == o.area && address == o.address &&
           count == o.count;
  }
};

// Registers of one value: ASCII parameters and binary area-0 values alike.
constexpr int kRegistersPerValue = 2;

// Stations are numbered 0 to 255, as a binary frame and the read list's
// descriptors carry them: in one byte.
constexpr int kMaxStation = 255;

struct Write {
  Variable target;
  std::vector<float> values;  // as typed: one single per two registers
  // What the frames are to carry: the values, and for an ASCII write the
  // typed decimal rounded to the frame's one decimal.
  std::vector<float> sent;
  // Binary frames: when given, the value bytes the frames carry, four per
  // two registers as SetRegisterData takes them, in place of the singles
  // of `sent` (a program that reads the registers as other types than
  // singles).
  std::string bytes;
};

// What a variable's text means depends on the frame family and the
// station mode of the whole command line.
struct VariableGrammar {
  bool binary = false;
  bool singleStation = false;
  int station = 1;  // of single-station mode
};

// STATIONS:NAMES (ASCII) or STATIONS:AREA:ADDRESS:COUNT (binary), where
// STATIONS is a station or a list ("1-8", "1,3,5") and NAMES a name or a
// list of names ("PV,OP"); in single-station mode the stations may be left
// out. Appends every variable the text names, stations first, then names.
bool ParseVariables(const std::string& text, const VariableGrammar& grammar,
                    std::vector<Variable>* out, std::string* error);

// "VARIABLES=VALUE[,VALUE...]": one write per variable named, each with
// the values.
bool ParseWrites(const std::string& text, const VariableGrammar& grammar,
                 std::vector<Write>* out, std::string* error);

// The label that names a variable as zumik-poll takes it: "1:PV" for an
// ASCII parameter, "1:0:10:2" (station, area, address, count) for binary
// registers; without the station "PV" and "0:10:2".
std::string VariableLabel(const Variable& v, bool binary,
                          bool withStation = true);

// The index of the parameter with this name: as the instrument shows it,
// or in another case when that names one parameter only. -1 with a reason
// that names the nearest names otherwise.
int FindParameter(const std::string& name, std::string* error);

// The table that --list-params prints.
std::string ParameterList();

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_VARIABLES_H
