// What the driver makes of judged answers: the result code of each group,
// the values it stores in either store and the parser block it fills. The
// verdicts themselves are unit rows on the pure functions.
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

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

void PrintTo(const CodeRow& row, std::ostream* os) { *os << row.name; }

class ResultCode : public Response,
                   public ::testing::WithParamInterface<CodeRow> {};

TEST_P(ResultCode, OfEachGroupAndHostWord) {
  const CodeRow& row = GetParam();
  info.binaryProtocol = row.binary;
  VarInfo r = row.request.Make();
  if (r.kind == ZUMIK_KIND_WRITE)
    lib.AddListWriteVar(&r, ZUMIK_LIST_APPEND);
  else
    lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
  const QByteArray answer = Hex(row.answer);
  EXPECT_EQ(Answer(answer, row.received == -2 ? answer.size() : row.received),
            row.code);
}

const char kGood[] = "02 50 56 20 31 32 2E 35 03 3D";
const char kBadCheck[] = "02 50 56 20 31 32 2E 35 03 3E";
const Request kOwn = Request().Tag(HostTest::kOwnTag);
const Request kForeign = Request().Tag(1);
const Request kWrite =
    Request().Tag(HostTest::kOwnTag).Start(2).Write("00 00 C8 42");
const Request kBinaryWrite = Request()
                                 .Tag(HostTest::kOwnTag)
                                 .Station(3)
                                 .Start(10)
                                 .Ids(1)
                                 .Write("00 00 C8 42");

const CodeRow kCodeRows[] = {
    {"OwnNoAnswer", 0, kOwn, "", -2, Failed(ZUMIK_FAIL_NO_ANSWER)},
    {"OwnNoAnswerK3", 0, Request(kOwn).Ids(3), "", -2,
     Failed(ZUMIK_FAIL_NO_ANSWER, 3)},
    {"OwnNoAnswerK11", 0, Request(kOwn).Ids(11), "", -2,
     Failed(ZUMIK_FAIL_NO_ANSWER, 11)},
    {"OwnNoAnswerK12", 0, Request(kOwn).Ids(12), "", -2,
     Failed(ZUMIK_FAIL_NO_ANSWER)},
    {"OwnNoAnswerKMinus1", 0, Request(kOwn).Ids(-1), "", -2,
     Failed(ZUMIK_FAIL_NO_ANSWER)},
    {"OwnWrongLength", 0, Request(kOwn).Ids(2), "02 50 56", -2,
     Failed(ZUMIK_FAIL_LENGTH, 2)},
    {"OwnBadCheck", 0, Request(kOwn).Ids(5), kBadCheck, -2,
     Failed(ZUMIK_FAIL_CHECK, 5)},
    {"OwnKind2", 0, Request(kOwn).Kind(2), kGood, -2, Failed(ZUMIK_FAIL_CHECK)},
    {"OwnGood", 0, kOwn, kGood, -2, ZUMIK_RESULT_DONE},
    {"ForeignNoAnswer", 0, Request(kForeign).Ids(4), "", -2,
     Failed(ZUMIK_FAIL_FOREIGN_NO_ANSWER, 4)},
    {"ForeignWrongLength", 0, kForeign, "02", -2,
     Failed(ZUMIK_FAIL_FOREIGN_LENGTH)},
    {"ForeignBadCheck", 0, Request(kForeign).Ids(1), kBadCheck, -2,
     Failed(ZUMIK_FAIL_FOREIGN_CHECK, 1)},
    {"ForeignGood", 0, kForeign, kGood, -2, ZUMIK_RESULT_FOREIGN_DONE},
    {"AsciiWriteAck", 0, kWrite, "06", -2, ZUMIK_RESULT_DONE},
    {"AsciiWriteNak", 0, kWrite, "15", -2, Failed(ZUMIK_FAIL_CHECK)},
    {"AsciiWriteTwoAcks", 0, kWrite, "06 06", -2, Failed(ZUMIK_FAIL_LENGTH)},
    {"AsciiWriteAckCountedAsNone", 0, kWrite, "06", 0,
     Failed(ZUMIK_FAIL_NO_ANSWER)},
    {"BinaryWriteAnswer", 1, kBinaryWrite, "06 01 01 07 03 00 02 06", -2,
     ZUMIK_RESULT_DONE},
    {"BinaryWriteBadXor", 1, kBinaryWrite, "06 01 01 07 03 00 02 07", -2,
     Failed(ZUMIK_FAIL_CHECK, 1)},
    {"BinaryWriteShort", 1, kBinaryWrite, "06", -2,
     Failed(ZUMIK_FAIL_LENGTH, 1)},
    // A read of -3 registers expects any length; aux1 -1 decodes it.
    {"ForeignAnyLengthBad", 1,
     Request(kForeign).Count(-3).Aux(ZUMIK_AUX1_DECODE), "00 41", -2,
     Failed(ZUMIK_FAIL_FOREIGN_CHECK)},
    {"ForeignAnyLengthDecoded", 1,
     Request(kForeign).Count(-3).Aux(ZUMIK_AUX1_DECODE), "00 41 41", -2,
     ZUMIK_RESULT_DONE},
};

INSTANTIATE_TEST_SUITE_P(Rows, ResultCode, ::testing::ValuesIn(kCodeRows),
                         [](const ::testing::TestParamInfo<CodeRow>& p) {
                           return std::string(p.param.name);
                         });

struct TextRow {
  const char* name;
  const char* field;
  const char* stored;  // what GetRegisterData hands back
  bool registerWritten;
  short integerPart, scaledValue, scale;
};

void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

const char kNine[] = "00 00 18 41";  // 9.5, which every row follows

const TextRow kTextRows[] = {
    {"Decimal", " 12.5", "00 00 48 41", true, 12, 125, 10},
    {"Integer", "    7", "00 00 E0 40", true, 7, 7, 1},
    {"ThreeDecimals", "0.001", "6F 12 83 3A", true, 0, 1, 1000},
    {"MinusAfterABlank", " -1.5", "00 00 C0 BF", true, -1, -15, 10},
    {"MinusFirst", "-12.5", "00 00 48 C1", true, -12, -125, 10},
    {"TrailingBlank", "12.5 ", "00 00 48 41", true, 12, 125, 10},
    {"ZeroBetweenBlanks", " 0.0 ", "00 00 00 00", true, 0, 0, 10},
    {"TwoPoints", "1.2.3", kNine, false, 0, 0, 0},
    {"PlusSign", " +1.0", kNine, false, 0, 0, 0},
    {"MinusAlone", "    -", kNine, false, 0, 0, 0},
    {"MinusApart", "  - 5", kNine, false, 0, 0, 0},
    {"MinusAfter", " 1.5-", kNine, false, 0, 0, 0},
    {"Letter", "12a.5", kNine, false, 0, 0, 0},
    {"PointAlone", "  .  ", kNine, false, 0, 0, 0},
    {"FiveBlanks", "     ", kNine, false, 0, 0, 0},
};

// A row of the value texts, in one station mode (multiStation).
class ValueText
    : public Response,
      public ::testing::WithParamInterface<std::tuple<TextRow, int>> {};

// Each row's answer comes after one that stored 9.5: text that is not a
// number stores nothing, so the 9.5 stays.
TEST_P(ValueText, StoredAndTheLocalRegister) {
  const TextRow& row = std::get<0>(GetParam());
  info.multiStation = std::get<1>(GetParam());
  info.stationNo = 3;
  AddCyclic(3, 2);
  ASSERT_EQ(Answer(PollAnswerBytes(2, "  9.5")), ZUMIK_RESULT_DONE);
  std::memset(&local, 0x5A, sizeof local);
  const LocalRegister before = local;
  // Answered in every case, a value or none.
  ASSERT_EQ(Answer(PollAnswerBytes(2, row.field)), ZUMIK_RESULT_DONE);
  EXPECT_EQ(ToHex(Read(3, 2, 2)), row.stored);
  if (row.registerWritten) {
    EXPECT_EQ(local.integerPart, row.integerPart);
    EXPECT_EQ(local.scaledValue, row.scaledValue);
    EXPECT_EQ(local.scale, row.scale);
  } else {
    EXPECT_EQ(std::memcmp(&local, &before, sizeof local), 0);
  }
  EXPECT_EQ(std::memcmp(local.hostBytes, before.hostBytes, 30), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ValueText,
    ::testing::Combine(::testing::ValuesIn(kTextRows), ::testing::Values(0, 1)),
    [](const ::testing::TestParamInfo<std::tuple<TextRow, int>>& p) {
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) != 0 ? "Multi" : "Single");
    });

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
    VarInfo r =
        Request().Start(4).Count(5).Tag(kOwnTag).Make();  // 5 registers: two
                                                          // values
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
    VarInfo r = Request().Tag(1).Make();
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
