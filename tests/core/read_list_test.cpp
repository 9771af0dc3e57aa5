// The cyclic list built from the host's descriptors: split, grouped by
// station and area, sorted and merged. The list is read back by serving one
// pass of binary frames (binary frames go out for every area).
#include <string>
#include <tuple>
#include <vector>

#include "host_fixture.h"

namespace {

using Desc = DescRow;

// (station, area, start, count) of one request.
using Req = std::tuple<int, int, int, int>;

class ReadList : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    info.binaryProtocol = 1;
    info.retryLimit = 0;
  }
  int Rebuild(const std::vector<Desc>& descs) {
    QList<VarDesc> list = Descriptors(descs);
    return lib.ReCreatReadVarList(&list);
  }
  // One pass over the list: each request once (failed exchanges rotate it
  // just as good ones do). Stops when the first request comes round again.
  std::vector<VarInfo> Pass() {
    std::vector<VarInfo> out;
    for (const VarInfo& v : Serve(64)) {
      if (!out.empty() && v.start == out[0].start &&
          v.station == out[0].station && v.area == out[0].area &&
          v.count == out[0].count && v.name == out[0].name)
        break;
      out.push_back(v);
    }
    return out;
  }
  std::vector<Req> Requests() {
    std::vector<Req> out;
    for (const VarInfo& v : Pass())
      out.emplace_back(v.station, v.area, v.start, v.count);
    return out;
  }
};

struct SplitRow {
  int max, count;
  std::vector<Req> expected;
};

TEST_F(ReadList, SplitsLongVariablesInBothModes) {
  const SplitRow rows[] = {
      {10, 25, {{4, 0, 0, 10}, {4, 0, 10, 10}, {4, 0, 20, 5}}},
      {10, 10, {{4, 0, 0, 10}}},
      {10, 11, {{4, 0, 0, 10}, {4, 0, 10, 1}}},
      {1, 3, {{4, 0, 0, 1}, {4, 0, 1, 1}, {4, 0, 2, 1}}},
  };
  for (int multi : {0, 1}) {
    for (const SplitRow& row : rows) {
      Reload();
      info.multiStation = multi;
      info.stationNo = 4;
      info.maxRegisters = row.max;
      const int result = Rebuild({{4, 0, "0", row.count, "v"}});
      EXPECT_EQ(result, multi ? int(row.expected.size()) : 0);
      EXPECT_EQ(Requests(), row.expected)
          << "multi " << multi << " count " << row.count;
    }
  }
}

struct MergeRow {
  std::vector<Desc> descs;
  std::vector<Req> expected;
};

TEST_F(ReadList, MergesNeighboursUpToTheMaximum) {
  info.maxRegisters = 20;
  const MergeRow rows[] = {
      {{{1, 0, "0", 4, "a"}, {1, 0, "10", 2, "b"}}, {{1, 0, 0, 12}}},
      {{{1, 0, "0", 10, "a"}, {1, 0, "2", 3, "b"}}, {{1, 0, 0, 10}}},
      {{{1, 0, "0", 4, "a"}, {1, 0, "2", 6, "b"}}, {{1, 0, 0, 8}}},
      {{{1, 0, "0", 10, "a"}, {1, 0, "15", 11, "b"}},
       {{1, 0, 0, 10}, {1, 0, 15, 11}}},
      {{{1, 0, "0", 4, "a"}, {1, 0, "16", 4, "b"}}, {{1, 0, 0, 20}}},
      {{{1, 0, "0", 4, "a"}, {1, 0, "17", 4, "b"}},
       {{1, 0, 0, 4}, {1, 0, 17, 4}}},
      // Sorted by start before merging, whatever the host's order.
      {{{1, 0, "30", 2, "a"}, {1, 0, "0", 2, "b"}, {1, 0, "4", 2, "c"}},
       {{1, 0, 0, 6}, {1, 0, 30, 2}}},
  };
  for (int multi : {0, 1}) {
    for (const MergeRow& row : rows) {
      Reload();
      info.multiStation = multi;
      Rebuild(row.descs);
      EXPECT_EQ(Requests(), row.expected) << "multi " << multi;
    }
  }
}

TEST_F(ReadList, AddressTexts) {
  info.multiStation = 1;
  EXPECT_EQ(Rebuild({{1, 0, "-1", 2, "neg"}, {1, 0, "abc", 2, "letters"}}), 1);
  const std::vector<VarInfo> pass = Pass();
  ASSERT_EQ(pass.size(), 1u);
  EXPECT_EQ(pass[0].start, 0);
  EXPECT_EQ(pass[0].name, QString("letters"));
}

TEST_F(ReadList, MultiStationGroupsInOrderOfFirstAppearance) {
  info.multiStation = 1;
  EXPECT_EQ(Rebuild({{5, 0, "0", 2, "a"},
                     {2, 0, "0", 2, "b"},
                     {5, 1, "0", 2, "c"},
                     {5, 0, "2", 2, "d"},
                     {2, 0, "40", 2, "e"}}),
            4);
  const std::vector<Req> expected = {
      {5, 0, 0, 4}, {2, 0, 0, 2}, {2, 0, 40, 2}, {5, 1, 0, 2}};
  EXPECT_EQ(Requests(), expected);
}

TEST_F(ReadList, EqualStartsPickTheBaseByMode) {
  // Multi-station mode reverses each group before the stable sort, so the
  // later variable becomes the base; single-station mode keeps the earlier.
  const std::vector<Desc> descs = {{1, 0, "0", 4, "first"},
                                   {1, 0, "0", 6, "second"}};
  info.multiStation = 1;
  Rebuild(descs);
  std::vector<VarInfo> pass = Pass();
  ASSERT_EQ(pass.size(), 1u);
  EXPECT_EQ(pass[0].name, QString("second"));
  EXPECT_EQ(pass[0].count, 6);

  Reload();
  info.multiStation = 0;
  Rebuild(descs);
  pass = Pass();
  ASSERT_EQ(pass.size(), 1u);
  EXPECT_EQ(pass[0].name, QString("first"));
  EXPECT_EQ(pass[0].count, 6);  // widened to the span
}

TEST_F(ReadList, AreasAndEmptyVariablesByMode) {
  const std::vector<Desc> descs = {
      {3, 1, "0", 2, "area1"}, {3, 0, "8", 0, "empty"}, {3, 0, "20", 2, "v"}};
  info.multiStation = 0;
  info.stationNo = 9;
  Rebuild(descs);
  // Single-station mode polls area 0 only; a count of 0 stays an entry.
  const std::vector<Req> single = {{9, 0, 8, 0}, {9, 0, 20, 2}};
  EXPECT_EQ(Requests(), single);

  Reload();
  info.multiStation = 1;
  EXPECT_EQ(Rebuild(descs), 2);
  const std::vector<Req> multi = {{3, 1, 0, 2}, {3, 0, 20, 2}};
  EXPECT_EQ(Requests(), multi);
}

TEST_F(ReadList, RequestFieldsOfTheDriversOwnReads) {
  info.multiStation = 1;
  info.ownTag = 42;
  Rebuild({{6, 0, "12", 2, "flow"}});
  const std::vector<VarInfo> pass = Pass();
  ASSERT_EQ(pass.size(), 1u);
  const VarInfo& r = pass[0];
  EXPECT_EQ(std::make_tuple(r.hostWord0, r.hostWord1, r.kind, r.protocol, r.tag,
                            r.aux1, r.aux2),
            std::make_tuple(0, -1, 0, 1, 42, 0, 0));
  EXPECT_EQ(r.station, 6);
  EXPECT_EQ(r.addressText, QString("12"));
  EXPECT_EQ(r.name, QString("flow"));
  EXPECT_TRUE(r.payload.isEmpty());
}

TEST_F(ReadList, EmptyHostListEmptiesButKeepsTheCycleFlag) {
  info.multiStation = 1;
  Rebuild({{1, 0, "0", 2, "a"}});
  info.cycleDone = 1;
  EXPECT_EQ(Rebuild({}), 0);
  EXPECT_EQ(info.cycleDone, 1);
  EXPECT_EQ(Next(), nullptr);

  info.cycleDone = 1;
  Rebuild({{1, 0, "-5", 2, "left out"}});
  EXPECT_EQ(info.cycleDone, 0);  // reset although nothing is polled
  EXPECT_EQ(Next(), nullptr);
}

TEST_F(ReadList, MaximumBelowOneRequestsNothing) {
  for (int max : {0, -3}) {
    for (int multi : {0, 1}) {
      Reload();
      info.multiStation = multi;
      info.maxRegisters = max;
      info.cycleDone = 1;
      EXPECT_EQ(Rebuild({{1, 0, "0", 25, "a"}, {1, 0, "30", -2, "b"}}), 0);
      EXPECT_EQ(info.cycleDone, 0);
      EXPECT_EQ(Next(), nullptr);
    }
  }
}

TEST_F(ReadList, AddListReadVarAppendsUnchanged) {
  info.multiStation = 1;
  Rebuild({{1, 0, "0", 2, "a"}, {2, 0, "0", 2, "b"}, {3, 0, "0", 2, "c"}});
  VarInfo v = Request()
                  .Station(9)
                  .Start(77)
                  .Count(3)
                  .Tag(1234)
                  .Area(2)
                  .Ids(5, 6)
                  .Make();
  v.aux1 = 11;
  v.name = "added";
  EXPECT_EQ(lib.AddListReadVar(&v), 4);
  const std::vector<VarInfo> pass = Pass();
  ASSERT_EQ(pass.size(), 4u);
  EXPECT_EQ(pass[3].name, QString("added"));
  EXPECT_EQ(std::make_tuple(pass[3].station, pass[3].start, pass[3].count,
                            pass[3].tag, pass[3].area, pass[3].aux1),
            std::make_tuple(9, 77, 3, 1234, 2, 11));
}

// A request no read frame of the settings in force can carry is never made:
// it would only be passed over on every call (a rebuild of 65,535 such
// entries made each call pass over all of them). Here 65,535 registers of
// area 1, which no poll frame reads, beside one of area 0.
TEST_F(ReadList, RebuildMakesNoRequestNoFrameCanCarry) {
  info.binaryProtocol = 0;
  info.multiStation = 1;
  info.maxRegisters = 1;
  EXPECT_EQ(Rebuild({{1, 1, "0", 65535, "area1"}, {1, 0, "0", 1, "pv"}}), 1);
  for (int call = 0; call < 3; ++call) {
    const ComFrame* f = Next();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->request.area, 0);
    EXPECT_EQ(Answer(PollAnswerBytes(0, " 12.5")), ZUMIK_RESULT_DONE);
  }

  // A binary read frame addresses stations 0 to 255: a single-station list
  // for station 300 is empty, so a call finds a whole pass done.
  Reload();
  info.binaryProtocol = 1;
  info.multiStation = 0;
  info.stationNo = 300;
  info.cycleDone = 0;
  EXPECT_EQ(Rebuild({{1, 0, "0", 2, "a"}}), 0);
  EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(info.cycleDone, 1);
}

TEST_F(ReadList, AddListReadVarRefusesWhatNoFrameCanCarry) {
  VarInfo area1 = Request().Area(1).Tag(kOwnTag).Make();
  VarInfo far = Request().Station(256).Tag(kOwnTag).Make();
  info.binaryProtocol = 0;
  EXPECT_EQ(lib.AddListReadVar(&area1), 0);  // a poll frame reads area 0
  EXPECT_EQ(Next(), nullptr);
  info.binaryProtocol = 1;
  EXPECT_EQ(lib.AddListReadVar(&far), 0);  // the station byte stops at 255
  EXPECT_EQ(lib.AddListReadVar(&area1), 1);

  // An entry that a later change of the settings made unsendable stays, and
  // is passed over for the one behind it.
  info.binaryProtocol = 0;
  VarInfo pv = Request().Tag(kOwnTag).Make();
  EXPECT_EQ(lib.AddListReadVar(&pv), 2);
  const ComFrame* f = Next();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->request.area, 0);
}

}  // namespace
