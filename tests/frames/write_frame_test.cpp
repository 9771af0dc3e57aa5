// What the write builders do besides the bytes: the notice to the host, the
// write-through to the local store, and the values the ASCII frame refuses.
#include <cmath>
#include <limits>

#include "host_fixture.h"
#include "instrument_model.h"

namespace {

class WriteFrame : public HostTest {
 protected:
  VarInfo Write(int start, const QByteArray& payload, int area = 0,
                int hostWord0 = 3) {
    VarInfo w = Request()
                    .Start(start)
                    .Tag(kOwnTag)
                    .Area(area)
                    .Ids(hostWord0)
                    .Kind(ZUMIK_KIND_WRITE)
                    .Make();
    w.payload = payload;
    return w;
  }
  // A cyclic read that fails for good leaves the link marked failed.
  void FailLink() {
    VarInfo r = Request().Start(40).Tag(kOwnTag).Make();
    lib.AddListReadVar(&r);
    ASSERT_EQ(Answer(QByteArray()), Failed(ZUMIK_FAIL_NO_ANSWER));
    CallbackLog::Clear();
  }
};

TEST_F(WriteFrame, AsciiNotifiesAndWritesThrough) {
  VarInfo w = Write(2, Hex("00 00 C8 42"));
  lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
  ASSERT_NE(Next(), nullptr);
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(3)});
  EXPECT_EQ(ToHex(Read(1, 2, 2)), "00 00 C8 42");  // before any answer
}

TEST_F(WriteFrame, AsciiWithLinkFailedQueuesButKeepsTheStore) {
  FailLink();
  VarInfo w = Write(2, Hex("00 00 C8 42"));
  lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
  ASSERT_NE(Next(), nullptr);
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(3)});
  EXPECT_EQ(ToHex(Read(1, 2, 2)), "00 00 00 00");
}

TEST_F(WriteFrame, AsciiWithoutAFrameStillNotifies) {
  // A payload of 3 bytes, or an area other than 0, makes no frame; the host
  // hears of it once, and the request leaves the queue.
  VarInfo shortPayload = Write(2, Hex("00 00 C8"));
  lib.AddListWriteVar(&shortPayload, ZUMIK_LIST_APPEND);
  EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(3)});

  Reload();
  VarInfo otherArea = Write(2, Hex("00 00 C8 42"), 1, 5);
  lib.AddListWriteVar(&otherArea, ZUMIK_LIST_APPEND);
  EXPECT_EQ(Next(), nullptr);
  EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(5)});
  EXPECT_EQ(ToHex(Read(1, 2, 2)), "00 00 00 00");  // area 1 is not stored
}

TEST_F(WriteFrame, AsciiRefusesValuesItsFieldCannotShow) {
  for (float value : UnshowableWriteValues()) {
    Reload();
    VarInfo w = Write(2, SingleBytes(value));
    lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
    EXPECT_EQ(Next(), nullptr) << value;
    EXPECT_EQ(CallbackLog::Events(), std::vector<CallbackEvent>{NoticeEvent(3)})
        << value;
    EXPECT_EQ(ToHex(Read(1, 2, 2)), "00 00 00 00") << value;
  }
}

TEST_F(WriteFrame, BinaryWritesThroughAlwaysAndNotifiesNever) {
  info.binaryProtocol = 1;
  FailLink();
  VarInfo w = Write(2, Hex("00 00 C8 42"));
  lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
  ASSERT_NE(Next(), nullptr);
  EXPECT_TRUE(CallbackLog::Events().empty());
  EXPECT_EQ(ToHex(Read(1, 2, 2)), "00 00 C8 42");
}

// A write whose count runs far past its payload (a host's own record): the
// local store takes the values the payload holds, and the walk over them
// ends with the payload, not with the count.
TEST_F(WriteFrame, WriteThroughEndsWithThePayload) {
  info.binaryProtocol = 1;
  VarInfo w = Write(2, Hex("00 00 C8 42"));
  w.count = 0x7FFFFFFE;
  ASSERT_EQ(lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND), 1);
  ASSERT_NE(Next(), nullptr);
  EXPECT_EQ(ToHex(Read(1, 2, 4)), "00 00 C8 42 00 00 00 00");
}

}  // namespace
