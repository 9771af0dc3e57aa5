// Answers judged and decoded: the block check, the ACKs, the value text of
// poll answers and the register data of binary read answers.
#include <cstring>

#include "host_fixture.h"

namespace {

// A poll answer for mnemonic 0 whose five value characters are given.
QByteArray Poll(const char* field) {
  const instrument::Bytes a = instrument::PollAnswer(0, field);
  return QByteArray(a.data(), int(a.size()));
}

class Response : public HostTest {
 protected:
  void AddCyclic(int station, int start, int count = 2, int area = 0) {
    VarInfo r = MakeVar(station, start, count, kOwnTag, area);
    lib.AddListReadVar(&r);
  }
  InstrumentModel model;
};

TEST_F(Response, BlockCheckCoversBytesOneToEight) {
  const QByteArray good = Hex("02 50 56 20 31 32 2E 35 03 3D");
  AddCyclic(1, 0);
  info.retryLimit = 100;
  EXPECT_EQ(Answer(good), 1);
  for (int i = 1; i < 10; ++i) {
    QByteArray bad = good;
    bad[i] = char(bad[i] ^ 0x01);
    EXPECT_EQ(Answer(bad), 0) << "byte " << i;
  }
  QByteArray firstChanged = good;
  firstChanged[0] = 'Z';
  EXPECT_EQ(Answer(firstChanged), 1);
}

TEST_F(Response, NeverReadsPastTheAnswer) {
  AddCyclic(1, 0);
  info.retryLimit = 100;
  // The count says 10 but the array holds 9.
  EXPECT_EQ(Answer(Hex("02 50 56 20 31 32 2E 35 03"), 10), 0);
  EXPECT_EQ(Answer(Hex("02 50 56 20 31 32 2E 35 03 3D"), 11), 0);  // length
}

struct CodeRow {
  const char* name;
  int kind, tag, hostWord0;
  const char* answer;
  int received;  // -2: the answer's size
  int code;
};

TEST_F(Response, FailureCodesByGroupAndHostWord) {
  const char* kGood = "02 50 56 20 31 32 2E 35 03 3D";
  const CodeRow rows[] = {
      {"own no answer", 0, kOwnTag, 0, "", -2, 41},
      {"own no answer k3", 0, kOwnTag, 3, "", -2, 44},
      {"own no answer k11", 0, kOwnTag, 11, "", -2, 52},
      {"own no answer k12", 0, kOwnTag, 12, "", -2, 41},
      {"own no answer k-1", 0, kOwnTag, -1, "", -2, 41},
      {"own wrong length", 0, kOwnTag, 2, "02 50 56", -2, 73},
      {"own bad check", 0, kOwnTag, 5, "02 50 56 20 31 32 2E 35 03 3E", -2, 16},
      {"own kind 2", 2, kOwnTag, 0, kGood, -2, 11},
      {"foreign no answer", 0, 1, 4, "", -2, 145},
      {"foreign wrong length", 0, 1, 0, "02", -2, 171},
      {"foreign bad check", 0, 1, 1, "02 50 56 20 31 32 2E 35 03 3E", -2, 112},
      {"foreign good", 0, 1, 0, kGood, -2, 100},
      {"own good", 0, kOwnTag, 0, kGood, -2, 1},
  };
  for (const CodeRow& row : rows) {
    Reload();
    VarInfo r = MakeVar(1, 0, 2, row.tag, 0, row.hostWord0, 0, row.kind);
    lib.AddListOnceReadVar(&r, 1);
    const QByteArray answer = Hex(row.answer);
    EXPECT_EQ(Answer(answer, row.received == -2 ? answer.size() : row.received),
              row.code)
        << row.name;
  }
}

TEST_F(Response, AsciiWriteIsAcknowledgedByOneAck) {
  const struct {
    const char* answer;
    int received;
    int code;
  } rows[] = {{"06", 1, 1}, {"15", 1, 11}, {"06 06", 2, 71}, {"06", 0, 41}};
  for (const auto& row : rows) {
    Reload();
    VarInfo w = MakeVar(1, 2, 2, kOwnTag, 0, 0, 0, 1);
    w.payload = Hex("00 00 C8 42");
    lib.AddListWriteVar(&w, 1);
    EXPECT_EQ(Answer(Hex(row.answer), row.received), row.code) << row.answer;
  }
}

TEST_F(Response, BinaryWriteIsAcknowledgedByItsEightByteAnswer) {
  info.binaryProtocol = 1;
  const struct {
    const char* answer;
    int code;
  } rows[] = {{"06 01 01 07 03 00 02 06", 1},   // XOR of bytes 1..6 is 06
              {"06 01 01 07 03 00 02 07", 12},  // k is hostWord0, 1
              {"06", 72}};
  for (const auto& row : rows) {
    Reload();
    VarInfo w = MakeVar(3, 10, 2, kOwnTag, 0, 1, 0, 1);
    w.payload = Hex("00 00 C8 42");
    lib.AddListWriteVar(&w, 1);
    EXPECT_EQ(Answer(Hex(row.answer)), row.code) << row.answer;
  }
}

TEST_F(Response, ForeignAnswerOfAnyLengthIsCheckedInBounds) {
  // A binary read of -3 registers expects an answer of any length (-1).
  info.binaryProtocol = 1;
  const struct {
    const char* answer;
    int received;
    int code;
  } rows[] = {{"00 41", 2, 111},
              {"00 41 41", 3, 1},
              {"00 41 41", -1, 111},
              {"00 41 41", 4, 111}};
  for (const auto& row : rows) {
    Reload();
    VarInfo r = MakeVar(1, 0, -3, 1, 0, 0, 0, 0);
    r.aux1 = -1;
    lib.AddListOnceReadVar(&r, 1);
    ASSERT_EQ(Next()->expectedLength, -1);
    EXPECT_EQ(Answer(Hex(row.answer), row.received), row.code) << row.answer;
  }
}

TEST_F(Response, PollValueTextsAndTheLocalRegister) {
  const struct {
    const char* field;
    const char* stored;  // what GetRegisterData hands back
    bool registerWritten;
    short integerPart, scaledValue, scale;
  } rows[] = {
      {" 12.5", "00 00 48 41", true, 12, 125, 10},
      {"    7", "00 00 E0 40", true, 7, 7, 1},
      {"0.001", "6F 12 83 3A", true, 0, 1, 1000},
      {" -1.5", "00 00 00 00", false, 0, 0, 0},
      {"12.5 ", "00 00 00 00", false, 0, 0, 0},
  };
  for (int multi : {0, 1}) {
    for (const auto& row : rows) {
      Reload();
      info.multiStation = multi;
      info.stationNo = 3;
      AddCyclic(3, 2);
      std::memset(&local, 0x5A, sizeof local);
      const LocalRegister before = local;
      ASSERT_EQ(Answer(Poll(row.field)), 1) << row.field;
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
  ASSERT_EQ(Answer(Poll(" 12.5")), 1);
  local.scale = 77;
  EXPECT_EQ(Answer(Poll("     ")), 1);  // answered, nothing stored
  EXPECT_EQ(ToHex(Read(1, 0, 2)), "00 00 48 41");
  EXPECT_EQ(local.scale, 77);
  ASSERT_EQ(Answer(Poll("  2.5")), 1);  // a later value replaces it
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
    VarInfo r = MakeVar(1, 4, 5, kOwnTag);  // 5 registers: two values
    lib.AddListReadVar(&r);
    std::memset(&local, 0x5A, sizeof local);
    const LocalRegister before = local;
    const ComFrame* f = Next();
    ASSERT_NE(f, nullptr);
    QByteArray answer = model.Answer(f->frame);
    ASSERT_EQ(answer.size(), 15);
    EXPECT_EQ(lib.DataCom(&answer, answer.size())->resultCode, 1);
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
    VarInfo r = MakeVar(1, 0, 2, 1);
    r.aux1 = aux1;
    lib.AddListOnceReadVar(&r, 1);
    EXPECT_EQ(Answer(Poll(" 12.5")), aux1 == -1 ? 1 : 100);
    EXPECT_EQ(ToHex(Read(1, 0, 2)), aux1 == -1 ? "00 00 48 41" : "00 00 00 00");
  }
}

}  // namespace
