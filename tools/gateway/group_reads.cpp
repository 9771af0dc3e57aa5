/*
 * Plans the reads that fetch a group's variables. For binary frames it sorts the variables by
 * station, area and address, then sweeps once, each variable joining the last read or opening a
 * new one. The reads finally return to the group's own order.
 */
#include "group_reads.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "variables.h"

namespace gateway {

namespace {

GroupRead ReadOf(const VariableConfig& v, std::size_t index) {
  GroupRead r;
  r.var = v.var;
  r.variables.push_back(index);
  r.offsets.push_back(0);
  return r;
}

// The read widened to take the variable, if it fits: the variable's value
// lies within the read or just after it, and the read stays within the
// most registers.
bool Take(GroupRead* r, const VariableConfig& v, std::size_t index,
          int mostValues) {
  if (v.var.station != r->var.station || v.var.area != r->var.area)
    return false;
  // Counted in values, not registers; never negative, because the caller passes variables in
  // address order.
  const int offset = v.var.address - r->var.address;
  const int values = r->var.count / host::kRegistersPerValue;
  // With 3 values from address 10, address 12 is already covered, 13 extends the read if
  // mostValues allows 4, and 14 would leave a gap.
  if (offset > values || (offset == values && values + 1 > mostValues))
    return false;
  if (offset == values) r->var.count += host::kRegistersPerValue;
  r->variables.push_back(index);
  r->offsets.push_back(offset);
  return true;
}

}  // namespace

std::vector<GroupRead> PlanGroupReads(const GroupConfig& group, bool binary,
                                      int maxRegisters) {
  const std::vector<VariableConfig>& vars = group.variables;
  std::vector<GroupRead> reads;
  const int mostValues = maxRegisters / host::kRegistersPerValue;
  if (!binary || mostValues <= 1) {
    for (std::size_t i = 0; i < vars.size(); ++i)
      reads.push_back(ReadOf(vars[i], i));
    return reads;
  }
  std::vector<std::size_t> order(vars.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&vars](std::size_t a, std::size_t b) {
                     const host::Variable &x = vars[a].var, &y = vars[b].var;
                     return std::tie(x.station, x.area, x.address) <
                            std::tie(y.station, y.area, y.address);
                   });
  for (std::size_t i : order)
    if (reads.empty() || !Take(&reads.back(), vars[i], i, mostValues))
      reads.push_back(ReadOf(vars[i], i));
  // A pass asks in the order the group names its variables.
  std::stable_sort(
      reads.begin(), reads.end(), [](const GroupRead& a, const GroupRead& b) {
        // A read ranks by its earliest-named variable: addresses 7, 3, 4 give the read of 7, then
        // that of 3 and 4.
        return *std::min_element(a.variables.begin(), a.variables.end()) <
               *std::min_element(b.variables.begin(), b.variables.end());
      });
  // ReadOf copied the first variable's label, which doesn't describe a read shared by several.
  for (GroupRead& r : reads)
    if (r.variables.size() > 1)
      r.var.label = host::VariableLabel(r.var, true, true);
  return reads;
}

}  // namespace gateway
