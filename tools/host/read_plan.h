// What the driver's cyclic read list makes of the variables to poll, worked
// out before they are handed over. The list splits a variable longer than
// one request may carry and merges neighbours into one request, counting
// in registers; a binary read then stores one value per two registers from
// its start address. A variable whose values a read does not store is left
// unread, so such a set is refused with the reason and what to change.
#ifndef ZUMIK_TOOLS_HOST_READ_PLAN_H
#define ZUMIK_TOOLS_HOST_READ_PLAN_H

#include <cstddef>
#include <string>
#include <vector>

#include "variables.h"

namespace host {

// The most registers a binary request can carry: its write frame states its
// length in one byte, and 22 bytes of header and checksum plus 2 per
// register must stay below 256.
constexpr int kMostRegisters = 116;

// One request of the read list.
struct PlannedRead {
  int station = 0;
  int area = 0;
  int start = 0;
  int count = 0;  // registers
  // The variables whose chunks it reads, by index; the first is the one
  // it started from.
  std::vector<std::size_t> variables;
};

// The read list that the driver builds from the variables with at most
// maxRegisters registers per request: grouped by station and area in
// multi-station mode, each variable split into pieces of at most
// maxRegisters, sorted by start, and merged where the span allows.
std::vector<PlannedRead> PlanReadList(const std::vector<Variable>& variables,
                                      int maxRegisters, bool multiStation);

// Whether a read of these registers delivers all of the variable: its
// answer carries the registers from the read's start, four bytes per
// address.
bool ReadCovers(int station, int area, int start, int count, const Variable& v);

// One message per variable that the read list would leave partly or
// wholly unread, saying why and what to change; empty when every variable
// is read whole.
std::vector<std::string> UnreadVariables(const std::vector<Variable>& variables,
                                         int maxRegisters, bool multiStation);

// The variables with repeats left out: the same registers of the same
// station are one variable, named as it first came.
std::vector<Variable> WithoutRepeats(const std::vector<Variable>& variables);

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_READ_PLAN_H
