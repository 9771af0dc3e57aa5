// zumik-poll works out the driver's read list before it hands the variables
// over. Checked against the driver itself: the requests it serves are the
// ones foreseen, and the variables foreseen as unread are exactly those
// whose values the driver does not store.
#include "read_plan.h"

#include <gtest/gtest.h>

#include <tuple>

#include "host_fixture.h"
#include "poller.h"

namespace {

using host::PlannedRead;
using host::Variable;

// One set of variables with the driver's limits, and the labels expected to stay unread, in the
// order of vars.
struct PlanCase {
  const char* name;
  std::vector<Variable> vars;  // label, station, area, address, count
  int maxRegisters;
  bool multiStation;
  std::vector<std::string> unread;  // labels
};

// GoogleTest finds this by overload and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

Variable V(const char* label, int station, int address, int count,
           int area = 0) {
  return {label, station, area, address, count};
}

// A read stores one value per two registers, at consecutive addresses from its start. In
// InsideButStored, a reads registers 0 to 7 and fills addresses 0 to 3, so b at 2 is stored; in
// InsideNotStored, b at 6 is not, although its registers were read.
const PlanCase kCases[] = {
    {"ApartAllRead",
     {V("a", 1, 0, 2), V("b", 1, 20, 8), V("c", 2, 1, 2)},
     8,
     true,
     {}},
    {"MergedNeighbourUnread",
     {V("a", 1, 0, 2), V("b", 1, 2, 2)},
     8,
     true,
     {"b"}},
    {"SplitUnread", {V("a", 1, 0, 12)}, 8, true, {"a"}},
    {"InsideButStored", {V("a", 1, 0, 8), V("b", 1, 2, 2)}, 8, true, {}},
    {"InsideNotStored", {V("a", 1, 0, 8), V("b", 1, 6, 2)}, 8, true, {"b"}},
    {"SameStartTheLongerWins", {V("a", 1, 4, 2), V("b", 1, 4, 6)}, 8, true, {}},
    {"OtherStationsAndAreasApart",
     {V("a", 1, 0, 2), V("b", 2, 2, 2), V("c", 1, 2, 2, 3)},
     8,
     true,
     {}},
    {"SingleStationMerges",
     {V("a", 1, 0, 4), V("b", 1, 3, 2)},
     8,
     false,
     {"b"}},
    {"SingleStationSplits",
     {V("a", 1, 0, 6), V("b", 1, 10, 2)},
     4,
     false,
     {"a"}},
    {"AtTheLimitStored", {V("a", 1, 0, 4), V("b", 1, 1, 2)}, 4, true, {}},
    {"AtTheLimitNotStored", {V("a", 1, 0, 4), V("b", 1, 2, 2)}, 4, true, {"b"}},
};

class ReadPlan : public HostTest,
                 public ::testing::WithParamInterface<PlanCase> {
 protected:
  // Gives the driver the same limits that the test passes to PlanReadList, so that both merge and
  // split under equal rules.
  void Build(const PlanCase& c) {
    info.binaryProtocol = 1;
    info.maxRegisters = c.maxRegisters;
    info.multiStation = c.multiStation ? 1 : 0;
    // The descriptors as zumik-poll hands them over.
    QList<VarDesc> list;
    for (const Variable& v : c.vars) list.append(host::Descriptor(v));
    lib.ReCreatReadVarList(&list);
  }
};

// A value of its own in every slot the cases touch.
void FillSlots(InstrumentModel* model) {
  for (int station = 1; station <= 2; ++station)
    for (int area : {0, 3})
      for (int address = 0; address < 32; ++address) {
        // Station 2, area 3, address 5 holds 2305. Addresses stay below 100 and areas below 10, so
        // no two slots share a value and data from a wrong slot cannot pass as right.
        const QByteArray b =
            SingleBytes(float(station * 1000 + area * 100 + address));
        model->SetSlot(station, area, address,
                       instrument::Bytes(b.constData(), 4));
      }
}

// Compares the plan with the driver in two steps: first the requests the driver really sends, in
// order, then which variables end up with their values in its cache.
TEST_P(ReadPlan, ForeseesTheDriversListAndItsGaps) {
  const PlanCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Build(c));
  const std::vector<PlannedRead> plan =
      host::PlanReadList(c.vars, c.maxRegisters, c.multiStation);
  InstrumentModel model;
  FillSlots(&model);
  const std::vector<VarInfo> served = Serve(int(plan.size()), &model);
  // Fatal, because the loop below indexes both lists by the same i.
  ASSERT_EQ(served.size(), plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::make_tuple(served[i].station, served[i].area,
                              served[i].start, served[i].count),
              std::make_tuple(plan[i].station, plan[i].area, plan[i].start,
                              plan[i].count));
  }

  const std::vector<std::string> messages =
      host::UnreadVariables(c.vars, c.maxRegisters, c.multiStation);
  std::vector<std::string> unread;
  // Cuts at the first colon or blank, which gives the whole label only because the labels in
  // kCases contain neither; "1:PV" would become "1".
  for (const std::string& m : messages)
    unread.push_back(m.substr(0, m.find_first_of(": ")));
  EXPECT_EQ(unread, c.unread);
  // Area 0 is cached: what the driver stored is what the plan says.
  for (const Variable& v : c.vars) {
    if (v.area != 0) continue;
    SCOPED_TRACE(v.label);
    QByteArray expected;
    // A variable of count registers has count / 2 values of 4 bytes: count 8 at address 0 takes
    // slots 0 to 3, 16 bytes.
    for (int i = 0; i < v.count / 2; ++i) {
      const instrument::Bytes slot = model.Slot(v.station, 0, v.address + i);
      expected.append(slot.data(), int(slot.size()));
    }
    const bool whole = Read(v.station, v.address, v.count) == expected;
    // Checked both ways: a variable foreseen as unread must differ from the model, and any other
    // must match it in full.
    EXPECT_EQ(whole,
              std::find(unread.begin(), unread.end(), v.label) == unread.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadPlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlanCase>& p) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return std::string(p.param.name);
                         });

TEST(ReadPlanMessages, SayWhichVariableWhyAndWhatToChange) {
  // Together the two variables span 4 registers, so a limit of 3 keeps them apart, while each
  // still needs 2: hence "-R 2 to 3".
  const std::vector<std::string> merged = host::UnreadVariables(
      {V("1:0:0:2", 1, 0, 2), V("1:0:2:2", 1, 2, 2)}, 8, true);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0],
            "1:0:2:2 would be left unread: the read list merges it with "
            "1:0:0:2 into one read of registers 0 to 3, and a read stores one "
            "value per two registers from its start (addresses 0 to 1). Give "
            "-R 2 to 3 so that they are read apart, or poll them in separate "
            "runs");
  // One variable of 12 registers is split at the limit of 8, and only a limit of at least 12 keeps
  // it in one read.
  const std::vector<std::string> split =
      host::UnreadVariables({V("1:0:0:12", 1, 0, 12)}, 8, true);
  ASSERT_EQ(split.size(), 1u);
  EXPECT_NE(split[0].find("Give -R 12 or more"), std::string::npos) << split[0];
  // The second variable lies inside the first one's registers 0 to 7 but past the stored addresses
  // 0 to 3. No limit helps: one below 8 would split the first variable.
  const std::vector<std::string> inside = host::UnreadVariables(
      {V("1:0:0:8", 1, 0, 8), V("1:0:6:2", 1, 6, 2)}, 8, true);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_NE(inside[0].find("Poll them in separate runs"), std::string::npos)
      << inside[0];
}

// Station, area, address and count decide, not the label: "01:PV" repeats "1:PV" and is dropped,
// while "1:0:0:4" starts at the same place but has another count and stays. The first of the
// equals is kept, and the order is unchanged.
TEST(ReadPlanRepeats, TheSameRegistersAreOneVariable) {
  const std::vector<Variable> kept =
      host::WithoutRepeats({V("1:PV", 1, 0, 2), V("2:PV", 2, 0, 2),
                            V("01:PV", 1, 0, 2), V("1:0:0:4", 1, 0, 4)});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].label, "1:PV");
  EXPECT_EQ(kept[2].label, "1:0:0:4");
}

}  // namespace
