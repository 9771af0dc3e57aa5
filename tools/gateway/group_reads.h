// The reads of one poll group's pass. With binary frames and max_registers
// above one value's two, the variables of a station whose addresses lie
// side by side (or coincide) are read together, up to max_registers
// registers a read: a pass of fifty neighbouring values is one exchange.
// Otherwise every variable is a read of its own, as it comes in the
// group.
#ifndef ZUMIK_TOOLS_GATEWAY_GROUP_READS_H
#define ZUMIK_TOOLS_GATEWAY_GROUP_READS_H

#include <cstddef>
#include <vector>

#include "config.h"

namespace gateway {

struct GroupRead {
  host::Variable var;  // the station and the registers read
  // The group's variables it carries, by their place in the group, and
  // each one's value in the answer (0: the first).
  std::vector<std::size_t> variables;
  std::vector<int> offsets;
};

// In the order of each read's first variable in the group.
std::vector<GroupRead> PlanGroupReads(const GroupConfig& group, bool binary,
                                      int maxRegisters);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_GROUP_READS_H
