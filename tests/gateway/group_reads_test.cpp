// A poll group's reads as rows: the variables (station and address) and
// max_registers in, the reads out as "STATION:ADDRESS:REGISTERS" with the
// places of the variables each carries.
#include "group_reads.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace gateway {
namespace {

struct ReadsRow {
  const char* name;
  std::vector<std::pair<int, int>> variables;  // station, address
  bool binary;
  int maxRegisters;
  // The expected text of each read, in the order the plan returns them. "1:0:6 v1@0 v2@1 v0@2" is
  // six registers of station 1 from address 0, with variables[1] at offset 0 and variables[0],
  // whose address is 2, at offset 2.
  std::vector<std::string> reads;
};
// GoogleTest finds this by argument-dependent lookup, so a failing row shows its name, not a dump
// of its bytes.
void PrintTo(const ReadsRow& row, std::ostream* os) { *os << row.name; }

class GroupReads : public testing::TestWithParam<ReadsRow> {};

TEST_P(GroupReads, NeighboursOfAStationShareARead) {
  const ReadsRow& row = GetParam();
  GroupConfig g;
  for (const auto& [station, address] : row.variables) {
    VariableConfig v;
    v.var.station = station;
    v.var.address = address;
    // Two registers a value, while neighbouring addresses differ by one: a maximum of 6 registers
    // holds three neighbours.
    v.var.count = 2;
    g.variables.push_back(v);
  }
  std::vector<std::string> reads;
  for (const GroupRead& r : PlanGroupReads(g, row.binary, row.maxRegisters)) {
    std::string text = std::to_string(r.var.station) + ":" +
                       std::to_string(r.var.address) + ":" +
                       std::to_string(r.var.count);
    // The two lists run in parallel: offsets[k] belongs to variables[k] and counts addresses, not
    // registers.
    for (std::size_t k = 0; k < r.variables.size(); ++k)
      text += " v" + std::to_string(r.variables[k]) + "@" +
              std::to_string(r.offsets[k]);
    reads.push_back(text);
  }
  // Vector equality also checks the order of the reads and of the variables in each.
  EXPECT_EQ(reads, row.reads);
}

// A repeated address shares a read only where sharing is possible: at 2 registers 1:1 is read
// twice, at 4 both places of 1:5 get offset 0. Row names become test names, so they must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, GroupReads,
    testing::Values(ReadsRow{"OneValueARegisterPairEachApart",
                             {{1, 1}, {1, 0}, {1, 1}},
                             true,
                             2,
                             {"1:1:2 v0@0", "1:0:2 v1@0", "1:1:2 v2@0"}},
                    ReadsRow{"AsciiFramesReadEachApart",
                             {{1, 0}, {1, 1}},
                             false,
                             100,
                             {"1:0:2 v0@0", "1:1:2 v1@0"}},
                    ReadsRow{"NeighboursUpToTheMost",
                             {{1, 2}, {1, 0}, {1, 1}, {1, 3}, {1, 4}},
                             true,
                             6,
                             {"1:0:6 v1@0 v2@1 v0@2", "1:3:4 v3@0 v4@1"}},
                    ReadsRow{"AGapOrAnotherStationStartsARead",
                             {{1, 0}, {2, 1}, {1, 2}, {2, 2}},
                             true,
                             100,
                             {"1:0:2 v0@0", "2:1:4 v1@0 v3@1", "1:2:2 v2@0"}},
                    ReadsRow{"OneAddressTwiceIsOneValue",
                             {{1, 5}, {1, 5}, {1, 6}},
                             true,
                             4,
                             {"1:5:4 v0@0 v1@0 v2@1"}}),
    [](const testing::TestParamInfo<ReadsRow>& i) { return i.param.name; });

}  // namespace
}  // namespace gateway
