// Descriptors and settings in, the cyclic read requests out: each row goes
// through the plan alone, without the driver. The host tests beside this
// one show the same list served as frames.
#include "vars/read_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "requests.h"

namespace {

using Desc = DescRow;

// (station, area, start, count, name) of one planned request.
using Planned = std::tuple<int, int, int, int, std::string>;

// The station of single-station mode.
constexpr int kStationNo = 7;

// One case of the table: descriptors and settings in, the planned requests out, in order. The
// members with defaults come last so that rows which do not depend on the protocol or the station
// number can leave them out.
struct PlanRow {
  const char* name;
  // With 0 the expected requests carry stationNo whatever station the descriptor names; with 1
  // they keep the descriptor's own station.
  int multi;
  // The most registers one request may ask for; a longer variable is split, and 0 is expected to
  // give no request.
  int max;
  std::vector<Desc> descs;
  std::vector<Planned> expected;
  int binary = 1;  // binaryProtocol
  int stationNo = kStationNo;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name when a
// case fails, instead of the bytes of the struct.
void PrintTo(const PlanRow& row, std::ostream* os) { *os << row.name; }

// Fields not set here stay zero. The own tag of 9 is what ReadPlanFields expects to find in the
// request's tag.
ComInfo Settings(int multi, int max, int binary = 1,
                 int stationNo = kStationNo) {
  ComInfo info{};
  info.multiStation = multi;
  info.maxRegisters = max;
  info.stationNo = stationNo;
  info.binaryProtocol = binary;
  info.ownTag = 9;
  return info;
}

// Runs a row through the plan and reduces each request to the five compared values. The order is
// kept, so a request in the wrong place fails the row too; kind, tag, texts and payload are left
// to ReadPlanFields.
std::vector<Planned> Plan(const PlanRow& row) {
  std::vector<Planned> out;
  for (const VarInfo& r :
       PlanReadList(Descriptors(row.descs),
                    Settings(row.multi, row.max, row.binary, row.stationNo)))
    out.emplace_back(r.station, r.area, r.start, r.count, r.name.toStdString());
  return out;
}

class ReadPlan : public ::testing::TestWithParam<PlanRow> {};

TEST_P(ReadPlan, Requests) { EXPECT_EQ(Plan(GetParam()), GetParam().expected); }

// Each row gives name, multi, max, descriptors, then expected requests. Splitting 25 registers by
// 10 gives 10, 10 and 5. Variables merge when the span from the first start to the furthest end
// fits max: starts 0 and 10 with counts 4 and 2 span 12, so one request reads 0 to 11, the unasked
// 4 to 9 included. Starts 0 and 15 with counts 10 and 11 span 26, over 20, and stay apart. A
// merged request carries the name of its base, the variable it started from.
const PlanRow kRows[] = {
    {"SingleSplitsTheRemainderLast",
     0,
     10,
     {{4, 0, "0", 25, "v"}},
     {{7, 0, 0, 10, "v"}, {7, 0, 10, 10, "v"}, {7, 0, 20, 5, "v"}}},
    {"MultiSplitsForTheVariablesStation",
     1,
     10,
     {{4, 0, "0", 25, "v"}},
     {{4, 0, 0, 10, "v"}, {4, 0, 10, 10, "v"}, {4, 0, 20, 5, "v"}}},
    {"ExactlyMaxIsOneRequest",
     1,
     10,
     {{4, 0, "0", 10, "v"}},
     {{4, 0, 0, 10, "v"}}},
    {"OneOverMaxLeavesOneRegister",
     0,
     10,
     {{4, 0, "0", 11, "v"}},
     {{7, 0, 0, 10, "v"}, {7, 0, 10, 1, "v"}}},
    {"MergeReadsTheGap",
     0,
     20,
     {{1, 0, "0", 4, "a"}, {1, 0, "10", 2, "b"}},
     {{7, 0, 0, 12, "a"}}},
    {"InsideTheBaseIsDropped",
     1,
     20,
     {{1, 0, "0", 10, "a"}, {1, 0, "2", 3, "b"}},
     {{1, 0, 0, 10, "a"}}},
    {"OverlapWidensTheBase",
     1,
     20,
     {{1, 0, "0", 4, "a"}, {1, 0, "2", 6, "b"}},
     {{1, 0, 0, 8, "a"}}},
    {"SpanOfExactlyMaxMerges",
     1,
     20,
     {{1, 0, "0", 4, "a"}, {1, 0, "16", 4, "b"}},
     {{1, 0, 0, 20, "a"}}},
    {"SpanOverMaxStartsANewBase",
     1,
     20,
     {{1, 0, "0", 10, "a"}, {1, 0, "15", 11, "b"}},
     {{1, 0, 0, 10, "a"}, {1, 0, 15, 11, "b"}}},
    {"SortedByStartBeforeMerging",
     0,
     20,
     {{1, 0, "30", 2, "a"}, {1, 0, "0", 2, "b"}, {1, 0, "4", 2, "c"}},
     {{7, 0, 0, 6, "b"}, {7, 0, 30, 2, "a"}}},
    {"NegativeAddressLeftOutLettersReadAsZero",
     1,
     20,
     {{1, 0, "-1", 2, "neg"}, {1, 0, "abc", 2, "letters"}},
     {{1, 0, 0, 2, "letters"}}},
    {"GroupsInOrderOfFirstAppearance",
     1,
     20,
     {{5, 0, "0", 2, "a"},
      {2, 0, "0", 2, "b"},
      {5, 1, "0", 2, "c"},
      {5, 0, "2", 2, "d"},
      {2, 0, "40", 2, "e"}},
     {{5, 0, 0, 4, "a"},
      {2, 0, 0, 2, "b"},
      {2, 0, 40, 2, "e"},
      {5, 1, 0, 2, "c"}}},
    {"MultiEqualStartsTheLaterIsBase",
     1,
     20,
     {{1, 0, "0", 4, "first"}, {1, 0, "0", 6, "second"}},
     {{1, 0, 0, 6, "second"}}},
    {"SingleEqualStartsTheEarlierIsBase",
     0,
     20,
     {{1, 0, "0", 4, "first"}, {1, 0, "0", 6, "second"}},
     {{7, 0, 0, 6, "first"}}},
    {"SingleLeavesOtherAreasOut",
     0,
     20,
     {{1, 1, "0", 2, "other"}, {1, 0, "4", 2, "zero"}},
     {{7, 0, 4, 2, "zero"}}},
    {"SingleKeepsACountOfZero",
     0,
     20,
     {{1, 0, "3", 0, "empty"}},
     {{7, 0, 3, 0, "empty"}}},
    {"MultiDropsACountOfZero", 1, 20, {{1, 0, "3", 0, "empty"}}, {}},
    {"MaxBelowOneRequestsNothing", 0, 0, {{1, 0, "0", 2, "v"}}, {}},
    {"MoreRegistersThanACountFieldLeftOut",
     1,
     65535,
     {{1, 0, "0", 65536, "long"}, {1, 0, "0", 65535, "longest"}},
     {{1, 0, 0, 65535, "longest"}}},
    // No read frame of the settings' family can carry these: they make no
    // request at all.
    {"AsciiMultiLeavesOtherAreasOut",
     1,
     1,
     {{1, 1, "0", 65535, "area1"}, {1, 0, "0", 1, "pv"}},
     {{1, 0, 0, 1, "pv"}},
     0},
    {"BinaryMultiReadsEveryArea",
     1,
     10,
     {{1, 1, "0", 2, "area1"}, {1, 0, "0", 2, "zero"}},
     {{1, 1, 0, 2, "area1"}, {1, 0, 0, 2, "zero"}},
     1},
    {"BinarySingleStationBeyondTheByte",
     0,
     10,
     {{1, 0, "0", 2, "v"}},
     {},
     1,
     256},
    {"BinarySingleStationOfTheLastByte",
     0,
     10,
     {{1, 0, "0", 2, "v"}},
     {{255, 0, 0, 2, "v"}},
     1,
     255},
    {"AsciiSingleAnyStation",
     0,
     10,
     {{1, 0, "0", 2, "v"}},
     {{300, 0, 0, 2, "v"}},
     0,
     300},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReadPlan, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PlanRow>& p) {
                           // The name becomes part of the test's name, so each row needs a
                           // different one, made of letters, digits or underscores.
                           return std::string(p.param.name);
                         });

// Every request the plan makes is an own read with the settings' stamp;
// merging changes only the base's count, never its texts.
TEST(ReadPlanFields, OwnReadsStampedByTheSettings) {
  // Registers 10 to 13 and 12 to 15 overlap and span 6, within the max of 20, so the two
  // descriptors become one request based on "a".
  const QList<VarInfo> planned =
      PlanReadList(Descriptors({{3, 0, "10", 4, "a"}, {3, 0, "12", 4, "b"}}),
                   Settings(1, 20));
  // An ASSERT, not an EXPECT, because first() on an empty list is not allowed.
  ASSERT_EQ(planned.size(), 1);
  const VarInfo& r = planned.first();
  EXPECT_EQ(r.hostWord0, 0);
  // A record that was merely zeroed would fail here.
  EXPECT_EQ(r.hostWord1, -1);
  EXPECT_EQ(r.kind, ZUMIK_KIND_READ);
  // Settings defaults binaryProtocol to 1, which is the value expected back.
  EXPECT_EQ(r.protocol, 1);
  EXPECT_EQ(r.tag, 9);
  EXPECT_EQ(r.aux1, 0);
  EXPECT_EQ(r.aux2, 0);
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.addressText, QString("10"));
  EXPECT_EQ(r.name, QString("a"));
  EXPECT_TRUE(r.payload.isEmpty());
}

}  // namespace
