// One-shot reads and writes: splitting, duplicate tests, replacement behind
// the head of the write queue, the queue limit, and SetRegisterData in both
// write modes.
#include <tuple>
#include <vector>

#include "host_fixture.h"

namespace {

using Piece = std::tuple<int, int>;  // (start, count)

std::vector<Piece> Pieces(const std::vector<VarInfo>& served) {
  std::vector<Piece> out;
  for (const VarInfo& v : served) out.emplace_back(v.start, v.count);
  return out;
}

class Queues : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    info.binaryProtocol = 1;  // frames carry every field and the payload
  }
  int Set(int area, const char* address, int station, const QByteArray& data,
          int count, int id0 = 1, int id1 = 2) {
    QString name("var"), text(address);
    QByteArray bytes = data;
    return lib.SetRegisterData(&name, area, &text, station, &bytes, count, id0,
                               id1);
  }
  InstrumentModel model;
};

QByteArray Counting(int n) {
  QByteArray b;
  for (int i = 0; i < n; ++i) b.append(char(i));
  return b;
}

TEST_F(Queues, DeviceWriteSplitsWithZeroFilledPayloads) {
  EXPECT_EQ(Set(0, "100", 1, Counting(50), 25), 3);
  std::vector<VarInfo> writes = Serve(3, &model);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(Pieces(writes),
            (std::vector<Piece>{{100, 10}, {110, 10}, {120, 5}}));
  EXPECT_EQ(writes[0].payload, Counting(20));
  EXPECT_EQ(writes[1].payload, Counting(40).mid(20));
  EXPECT_EQ(writes[2].payload, Counting(50).mid(40));

  Reload();
  EXPECT_EQ(Set(0, "100", 1, Counting(30), 25), 3);
  writes = Serve(3, &model);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1].payload, Counting(30).mid(20) + QByteArray(10, '\0'));
  EXPECT_EQ(writes[2].payload, QByteArray(10, '\0'));
}

TEST_F(Queues, DeviceWriteRecordFields) {
  info.multiStation = 1;
  info.ownTag = 55;
  EXPECT_EQ(Set(0, "4", 6, Hex("00 00 C8 42"), 2, 8, 9), 1);
  const std::vector<VarInfo> w = Serve(1, &model);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(
      std::make_tuple(w[0].hostWord0, w[0].hostWord1, w[0].kind, w[0].protocol,
                      w[0].tag, w[0].station, w[0].aux1, w[0].aux2),
      std::make_tuple(8, 9, 1, 1, 55, 6, 0, 0));
  EXPECT_EQ(w[0].name, QString("var"));
  EXPECT_EQ(w[0].addressText, QString("4"));

  Reload();
  info.multiStation = 0;
  info.stationNo = 3;
  Set(0, "4", 6, Hex("00 00 C8 42"), 2);
  EXPECT_EQ(Serve(1, &model).at(0).station, 3);  // the one station
}

TEST_F(Queues, DeviceWriteRefusals) {
  EXPECT_EQ(Set(0, "0", 1, Counting(8), 0), 0);
  EXPECT_EQ(Set(1, "0", 1, Counting(8), 4), 0);
  EXPECT_EQ(Set(0, "-1", 1, Counting(8), 4), 0);
  info.maxRegisters = 0;
  EXPECT_EQ(Set(0, "0", 1, Counting(8), 4), 0);
  EXPECT_EQ(Next(), nullptr);
}

TEST_F(Queues, AsciiDeviceWriteRefusesValuesTheFrameCannotShow) {
  info.binaryProtocol = 0;
  info.maxRegisters = 2;
  // Pieces of two registers each; the second value is out of range.
  const QByteArray data = SingleBytes(12.5f) + SingleBytes(1000.0f);
  EXPECT_EQ(Set(0, "0", 1, data, 4), 0);
  EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(Set(0, "0", 1, SingleBytes(-0.5f), 2), 0);
  EXPECT_EQ(Set(0, "0", 1, SingleBytes(999.9f) + SingleBytes(0.0f), 4), 2);
}

TEST_F(Queues, DeviceWriteWhileLinkFailedStoresAtOnce) {
  VarInfo r = Request().Start(30).Tag(kOwnTag).Make();
  lib.AddListReadVar(&r);
  ASSERT_EQ(Answer(QByteArray()),
            Failed(ZUMIK_FAIL_NO_ANSWER));  // the link is marked failed
  Set(0, "5", 1, Hex("01 02 03 04"), 2);
  EXPECT_EQ(ToHex(Read(1, 5, 2)), "01 02 03 04");
}

TEST_F(Queues, LocalWriteStoresAndQueuesNothing) {
  info.writeMode = ZUMIK_WRITE_MODE_LOCAL;
  EXPECT_EQ(Set(0, "7", 1, Hex("01 02 03 04"), 2), 1);
  EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(ToHex(Read(1, 7, 2)), "01 02 03 04");
  EXPECT_EQ(Set(1, "8", 1, Hex("01 02 03 04"), 2), 1);
  EXPECT_EQ(ToHex(Read(1, 8, 2)), "00 00 00 00");
  EXPECT_EQ(Set(0, "-2", 1, Hex("01 02 03 04"), 2), 0);
}

TEST_F(Queues, WriteBehindTheHeadIsReplacedInPlace) {
  VarInfo a = Request().Tag(kOwnTag).Ids(1).Kind(ZUMIK_KIND_WRITE).Make();
  VarInfo b =
      Request().Start(10).Tag(kOwnTag).Ids(2).Kind(ZUMIK_KIND_WRITE).Make();
  VarInfo c =
      Request().Start(20).Tag(kOwnTag).Ids(3).Kind(ZUMIK_KIND_WRITE).Make();
  a.payload = b.payload = c.payload = Hex("00 00 00 00");
  EXPECT_EQ(lib.AddListWriteVar(&a, ZUMIK_LIST_QUEUE), 1);
  EXPECT_EQ(lib.AddListWriteVar(&b, ZUMIK_LIST_QUEUE), 2);
  EXPECT_EQ(lib.AddListWriteVar(&c, ZUMIK_LIST_QUEUE), 3);
  VarInfo newer = b;
  newer.hostWord0 = 9;
  newer.payload = Hex("11 22 33 44");
  EXPECT_EQ(lib.AddListWriteVar(&newer, ZUMIK_LIST_QUEUE), 3);
  VarInfo sameAsHead = a;
  EXPECT_EQ(lib.AddListWriteVar(&sameAsHead, ZUMIK_LIST_QUEUE),
            4);  // the head is never replaced

  const std::vector<VarInfo> w = Serve(4, &model);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[1].hostWord0, 9);
  EXPECT_EQ(w[1].payload, Hex("11 22 33 44"));
  EXPECT_EQ(Pieces(w), (std::vector<Piece>{{0, 2}, {10, 2}, {20, 2}, {0, 2}}));
}

TEST_F(Queues, OneShotDuplicatesAndSplitting) {
  VarInfo r = Request().Tag(kOwnTag).Ids(4, 5).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), 1);
  r = Request().Tag(kOwnTag).Ids(4, 5).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), 1);
  r = Request().Tag(kOwnTag).Ids(4, 6).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), 2);
  r = Request().Tag(kOwnTag).Ids(3, 5).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), 3);

  Reload();
  VarInfo middle = Request().Start(110).Count(10).Tag(kOwnTag).Ids(4, 5).Make();
  ASSERT_EQ(lib.AddListOnceReadVar(&middle, ZUMIK_LIST_QUEUE), 1);
  VarInfo whole = Request().Start(100).Count(25).Tag(kOwnTag).Ids(4, 5).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&whole, ZUMIK_LIST_QUEUE), 3);
  EXPECT_EQ(Pieces(Serve(3, &model)),
            (std::vector<Piece>{{110, 10}, {100, 10}, {120, 5}}));
}

TEST_F(Queues, OneShotWritesBackIntoTheCallersRecord) {
  info.stationNo = 7;
  VarInfo r =
      Request().Station(2).Start(999).Count(25).Tag(kOwnTag).Ids(4, 5).Make();
  r.addressText = "100";
  r.aux1 = r.aux2 = 3;
  lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE);
  EXPECT_EQ(std::make_tuple(r.start, r.count, r.station, r.aux1, r.aux2),
            std::make_tuple(120, 5, 7, 0, 0));

  // Another area keeps its own start; the text must still not be negative.
  VarInfo area1 =
      Request().Station(2).Start(40).Tag(kOwnTag).Area(1).Ids(4, 5).Make();
  area1.addressText = "3";
  lib.AddListOnceReadVar(&area1, ZUMIK_LIST_QUEUE);
  EXPECT_EQ(area1.start, 40);
  area1.addressText = "-3";
  const int before = lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
  EXPECT_EQ(lib.AddListOnceReadVar(&area1, ZUMIK_LIST_QUEUE), 0);
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND), before + 1);

  VarInfo none =
      Request().Station(2).Start(5).Count(0).Tag(kOwnTag).Ids(4, 5).Make();
  lib.AddListOnceReadVar(&none, ZUMIK_LIST_QUEUE);
  EXPECT_EQ(std::make_tuple(none.start, none.count), std::make_tuple(5, 0));
}

TEST_F(Queues, OneShotWithMaximumBelowOneAddsNothing) {
  VarInfo r = Request().Tag(kOwnTag).Ids(4, 5).Make();
  ASSERT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND), 1);
  info.maxRegisters = 0;
  r = Request().Start(10).Count(4).Tag(kOwnTag).Ids(4, 5).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), 1);
}

TEST_F(Queues, TestingPathsStopAt1024DirectPathsDoNot) {
  for (int i = 0; i < 1024; ++i) {
    VarInfo r = Request().Start(i).Tag(kOwnTag).Make();
    ASSERT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), i + 1);
    VarInfo w = Request().Start(i).Tag(kOwnTag).Kind(ZUMIK_KIND_WRITE).Make();
    ASSERT_EQ(lib.AddListWriteVar(&w, ZUMIK_LIST_QUEUE), i + 1);
  }
  VarInfo r = Request().Start(5000).Tag(kOwnTag).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE), 1024);
  EXPECT_EQ(lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND), 1025);
  VarInfo w = Request().Start(5000).Tag(kOwnTag).Kind(ZUMIK_KIND_WRITE).Make();
  EXPECT_EQ(lib.AddListWriteVar(&w, ZUMIK_LIST_QUEUE), 1024);
  EXPECT_EQ(lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND), 1025);
  // A full queue still takes a newer value for a waiting write.
  VarInfo again =
      Request().Start(700).Tag(kOwnTag).Kind(ZUMIK_KIND_WRITE).Make();
  EXPECT_EQ(lib.AddListWriteVar(&again, ZUMIK_LIST_QUEUE), 1025);
}

}  // namespace
