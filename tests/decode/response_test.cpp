// What the driver makes of judged answers: the result code of each group,
// the values it stores in either store and the parser block it fills. The
// verdicts themselves are unit rows on the pure functions.
#include <cstring>

#include "host_fixture.h"

namespace {

class Response : public HostTest {
 protected:
  void AddCyclic(int station, int start, int count = 2, int area = 0) {
    VarInfo r = Request()
                    .Station(station)
                    .Start(start)
                    .Count(count)
                    .Tag(kOwnTag)
                    .Area(area)
                    .Make();
    lib.AddListReadVar(&r);
  }
  InstrumentModel model;
};

struct CodeRow {
  const char* name;
  int binary;  // binaryProtocol
  Request request;
  const char* answer;
  int received;  // -2: the answer's size
  int code;
};

TEST_F(Response, ResultCodeOfEachGroupAndHostWord) {
  const char* kGood = "02 50 56 20 31 32 2E 35 03 3D";
  const char* kBadCheck = "02 50 56 20 31 32 2E 35 03 3E";
  const Request own = Request().Tag(kOwnTag);
  const Request foreign = Request().Tag(1);
  const Request write = Request().Tag(kOwnTag).Start(2).Write("00 00 C8 42");
  const Request binaryWrite =
      Request().Tag(kOwnTag).Station(3).Start(10).Ids(1).Write("00 00 C8 42");
  const CodeRow rows[] = {
      {"own no answer", 0, own, "", -2, Failed(ZUMIK_FAIL_NO_ANSWER)},
      {"own no answer k3", 0, Request(own).Ids(3), "", -2,
       Failed(ZUMIK_FAIL_NO_ANSWER, 3)},
      {"own no answer k11", 0, Request(own).Ids(11), "", -2,
       Failed(ZUMIK_FAIL_NO_ANSWER, 11)},
      {"own no answer k12", 0, Request(own).Ids(12), "", -2,
       Failed(ZUMIK_FAIL_NO_ANSWER)},
      {"own no answer k-1", 0, Request(own).Ids(-1), "", -2,
       Failed(ZUMIK_FAIL_NO_ANSWER)},
      {"own wrong length", 0, Request(own).Ids(2), "02 50 56", -2,
       Failed(ZUMIK_FAIL_LENGTH, 2)},
      {"own bad check", 0, Request(own).Ids(5), kBadCheck, -2,
       Failed(ZUMIK_FAIL_CHECK, 5)},
      {"own kind 2", 0, Request(own).Kind(2), kGood, -2,
       Failed(ZUMIK_FAIL_CHECK)},
      {"own good", 0, own, kGood, -2, ZUMIK_RESULT_DONE},
      {"foreign no answer", 0, Request(foreign).Ids(4), "", -2,
       Failed(ZUMIK_FAIL_FOREIGN_NO_ANSWER, 4)},
      {"foreign wrong length", 0, foreign, "02", -2,
       Failed(ZUMIK_FAIL_FOREIGN_LENGTH)},
      {"foreign bad check", 0, Request(foreign).Ids(1), kBadCheck, -2,
       Failed(ZUMIK_FAIL_FOREIGN_CHECK, 1)},
      {"foreign good", 0, foreign, kGood, -2, ZUMIK_RESULT_FOREIGN_DONE},
      {"ascii write ACK", 0, write, "06", -2, ZUMIK_RESULT_DONE},
      {"ascii write NAK", 0, write, "15", -2, Failed(ZUMIK_FAIL_CHECK)},
      {"ascii write two ACKs", 0, write, "06 06", -2,
       Failed(ZUMIK_FAIL_LENGTH)},
      {"ascii write ACK counted as none", 0, write, "06", 0,
       Failed(ZUMIK_FAIL_NO_ANSWER)},
      {"binary write answer", 1, binaryWrite, "06 01 01 07 03 00 02 06", -2,
       ZUMIK_RESULT_DONE},
      {"binary write bad XOR", 1, binaryWrite, "06 01 01 07 03 00 02 07", -2,
       Failed(ZUMIK_FAIL_CHECK, 1)},
      {"binary write short", 1, binaryWrite, "06", -2,
       Failed(ZUMIK_FAIL_LENGTH, 1)},
      // A read of -3 registers expects any length; aux1 -1 decodes it.
      {"foreign any length, bad", 1,
       Request(foreign).Count(-3).Aux(ZUMIK_AUX1_DECODE), "00 41", -2,
       Failed(ZUMIK_FAIL_FOREIGN_CHECK)},
      {"foreign any length, decoded", 1,
       Request(foreign).Count(-3).Aux(ZUMIK_AUX1_DECODE), "00 41 41", -2,
       ZUMIK_RESULT_DONE},
  };
  for (const CodeRow& row : rows) {
    Reload();
    info.binaryProtocol = row.binary;
    VarInfo r = row.request.Make();
    if (r.kind == ZUMIK_KIND_WRITE)
      lib.AddListWriteVar(&r, ZUMIK_LIST_APPEND);
    else
      lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
    const QByteArray answer = Hex(row.answer);
    EXPECT_EQ(Answer(answer, row.received == -2 ? answer.size() : row.received),
              row.code)
        << row.name;
  }
}

// Each row's answer comes after one that stored 9.5: text that is not a
// number stores nothing, so the 9.5 stays.
TEST_F(Response, PollValueTextsAndTheLocalRegister) {
  const char* kNine = "00 00 18 41";  // 9.5, which every row follows
  const struct {
    const char* field;
    const char* stored;  // what GetRegisterData hands back
    bool registerWritten;
    short integerPart, scaledValue, scale;
  } rows[] = {
      {" 12.5", "00 00 48 41", true, 12, 125, 10},
      {"    7", "00 00 E0 40", true, 7, 7, 1},
      {"0.001", "6F 12 83 3A", true, 0, 1, 1000},
      {" -1.5", "00 00 C0 BF", true, -1, -15, 10},
      {"-12.5", "00 00 48 C1", true, -12, -125, 10},
      {"12.5 ", "00 00 48 41", true, 12, 125, 10},
      {" 0.0 ", "00 00 00 00", true, 0, 0, 10},
      {"1.2.3", kNine, false, 0, 0, 0},
      {" +1.0", kNine, false, 0, 0, 0},
      {"    -", kNine, false, 0, 0, 0},
      {"  - 5", kNine, false, 0, 0, 0},
      {" 1.5-", kNine, false, 0, 0, 0},
      {"12a.5", kNine, false, 0, 0, 0},
      {"  .  ", kNine, false, 0, 0, 0},
      {"     ", kNine, false, 0, 0, 0},
  };
  for (int multi : {0, 1}) {
    for (const auto& row : rows) {
      Reload();
      info.multiStation = multi;
      info.stationNo = 3;
      AddCyclic(3, 2);
      ASSERT_EQ(Answer(PollAnswerBytes(2, "  9.5")), ZUMIK_RESULT_DONE);
      std::memset(&local, 0x5A, sizeof local);
      const LocalRegister before = local;
      // Answered in every case, a value or none.
      ASSERT_EQ(Answer(PollAnswerBytes(2, row.field)), ZUMIK_RESULT_DONE)
          << row.field;
      EXPECT_EQ(ToHex(Read(3, 2, 2)), row.stored) << row.field;
      if (row.registerWritten) {
        EXPECT_EQ(local.integerPart, row.integerPart) << row.field;
        EXPECT_EQ(local.scaledValue, row.scaledValue) << row.field;
        EXPECT_EQ(local.scale, row.scale) << row.field;
      } else {
        EXPECT_EQ(std::memcmp(&local, &before, sizeof local), 0) << row.field;
      }
      EXPECT_EQ(std::memcmp(local.hostBytes, before.hostBytes, 30), 0);
    }
  }
}

TEST_F(Response, FiveBlanksKeepTheOldValue) {
  AddCyclic(1, 0);
  ASSERT_EQ(Answer(PollAnswerBytes(0, " 12.5")), ZUMIK_RESULT_DONE);
  local.scale = 77;
  EXPECT_EQ(Answer(PollAnswerBytes(0, "     ")),
            ZUMIK_RESULT_DONE);  // answered, nothing stored
  EXPECT_EQ(ToHex(Read(1, 0, 2)), "00 00 48 41");
  EXPECT_EQ(local.scale, 77);
  ASSERT_EQ(Answer(PollAnswerBytes(0, "  2.5")),
            ZUMIK_RESULT_DONE);  // a later value replaces it
  EXPECT_EQ(ToHex(Read(1, 0, 2)), "00 00 20 40");
}

TEST_F(Response, BinaryReadStoresTheRegisterBytesAsSent) {
  info.binaryProtocol = 1;
  for (int multi : {0, 1}) {
    Reload();
    info.multiStation = multi;
    model.SetSlot(1, 0, 4, std::string("\x11\x22\x33\x44", 4));
    model.SetSlot(1, 0, 5, std::string("\x55\x66\x77\x88", 4));
    model.SetSlot(1, 0, 6, std::string("\x99\xAA\xBB\xCC", 4));
    VarInfo r = Request()
                    .Station(1)
                    .Start(4)
                    .Count(5)
                    .Tag(kOwnTag)
                    .Make();  // 5 registers: two values
    lib.AddListReadVar(&r);
    std::memset(&local, 0x5A, sizeof local);
    const LocalRegister before = local;
    const ComFrame* f = Next();
    ASSERT_NE(f, nullptr);
    QByteArray answer = model.Answer(f->frame);
    ASSERT_EQ(answer.size(), 15);
    EXPECT_EQ(lib.DataCom(&answer, answer.size())->resultCode,
              ZUMIK_RESULT_DONE);
    EXPECT_EQ(ToHex(Read(1, 4, 6)), "11 22 33 44 55 66 77 88 00 00 00 00");
    EXPECT_EQ(std::memcmp(&local, &before, sizeof local), 0);
  }
}

TEST_F(Response, BinaryReadOfAnotherAreaStoresNothing) {
  info.binaryProtocol = 1;
  model.SetSlot(1, 2, 0, std::string("\x11\x22\x33\x44", 4));
  AddCyclic(1, 0, 2, 2);
  ASSERT_EQ(Serve(1, &model).size(), 1u);
  EXPECT_EQ(ToHex(Read(1, 0, 2)), "00 00 00 00");
  EXPECT_EQ(ToHex(Read(1, 0, 2, 2)), "");
}

TEST_F(Response, ForeignAnswersAreDecodedOnlyWhenAsked) {
  for (int aux1 : {0, -1}) {
    Reload();
    VarInfo r = Request().Station(1).Start(0).Count(2).Tag(1).Make();
    r.aux1 = aux1;
    lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
    EXPECT_EQ(Answer(PollAnswerBytes(0, " 12.5")),
              aux1 == ZUMIK_AUX1_DECODE ? ZUMIK_RESULT_DONE
                                        : ZUMIK_RESULT_FOREIGN_DONE);
    EXPECT_EQ(ToHex(Read(1, 0, 2)),
              aux1 == ZUMIK_AUX1_DECODE ? "00 00 48 41" : "00 00 00 00");
  }
}

}  // namespace
