// What the register exports do with the host's byte arrays: a read writes
// the values into the host's array and nowhere else, and a write in ASCII
// frames is refused whole when one of its pieces carries a value the frame
// cannot show.
#include "host_fixture.h"
#include "instrument.h"
#include "instrument_model.h"

namespace {

class HostArrays : public HostTest, public ::testing::WithParamInterface<int> {
 protected:
  void StoreLocally(int station, int address, const QByteArray& bytes) {
    info.writeMode = 1;
    QString name = QStringLiteral("v");
    QString text = QString::number(address);
    QByteArray data = bytes;
    ASSERT_EQ(lib.SetRegisterData(&name, 0, &text, station, &data,
                                  data.size() / 2, 0, 0),
              1);
    info.writeMode = ZUMIK_WRITE_MODE_DEVICE;
  }
  int ReadInto(int station, int address, QByteArray* data, int count) {
    QString name;
    QString text = QString::number(address);
    return lib.GetRegisterData(&name, 0, &text, station, data, count);
  }
};

TEST_P(HostArrays, ReadFillsTheHostArrayOnlyAndKeepsItsTail) {
  info.multiStation = GetParam();
  Register();
  StoreLocally(2, 4, SingleBytes(12.5f) + SingleBytes(37.25f));

  QByteArray data = Hex("AA BB CC DD EE FF 01 02 03 04");
  const QByteArray before(data.constData(), data.size());  // a copy of its own
  const QByteArray shared = data;  // the host's second handle on the bytes
  ASSERT_EQ(ReadInto(2, 4, &data, 4), 1);
  EXPECT_EQ(data, SingleBytes(12.5f) + SingleBytes(37.25f) + Hex("03 04"));
  EXPECT_EQ(shared, before);

  // A new value for address 5 reaches the same array on the next read.
  StoreLocally(2, 5, SingleBytes(99.0f));
  ASSERT_EQ(ReadInto(2, 4, &data, 4), 1);
  EXPECT_EQ(data, SingleBytes(12.5f) + SingleBytes(99.0f) + Hex("03 04"));
}

TEST_P(HostArrays, EachDecodedAnswerReplacesTheStoredValue) {
  info.multiStation = GetParam();
  info.binaryProtocol = 1;
  Register();
  VarInfo v = Request().Start(3).Count(4).Tag(kOwnTag).Make();
  lib.AddListReadVar(&v);
  InstrumentModel model;
  QByteArray data;
  for (float value : {1.5f, -20.0f, 1234.5f}) {
    const instrument::Bytes single(SingleBytes(value).constData(), 4);
    model.SetSlot(1, 0, 4, single);
    ASSERT_EQ(Answer(model.Answer(Next()->frame)), ZUMIK_RESULT_DONE);
    ASSERT_EQ(ReadInto(1, 4, &data, 2), 1);
    EXPECT_EQ(data, SingleBytes(value));
  }
}

INSTANTIATE_TEST_SUITE_P(StationModes, HostArrays, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param ? "MultiStation" : "SingleStation";
                         });

struct PieceCase {
  const char* what;
  QByteArray data;
  int count;
  int result;                       // SetRegisterData's result
  std::vector<std::string> values;  // the value texts sent, in order
};

class AsciiWritePieces : public HostTest {};

TEST_F(AsciiWritePieces, AnyPieceOutOfRangeRefusesTheWholeWrite) {
  info.maxRegisters = 2;
  Register();
  const PieceCase cases[] = {
      {"both in range",
       SingleBytes(12.5f) + SingleBytes(37.25f),
       4,
       2,
       {"012.5", "037.2"}},
      {"second too large", SingleBytes(12.5f) + SingleBytes(1000.0f), 4, 0, {}},
      {"first negative", SingleBytes(-1.0f) + SingleBytes(37.25f), 4, 0, {}},
      {"second past the data is zero",
       SingleBytes(999.9f),
       4,
       2,
       {"999.9", "000.0"}},
      // A piece of one register holds no value an ASCII frame could send:
      // the write as a whole is refused rather than left half queued.
      {"one-register piece refuses the write",
       SingleBytes(5.0f) + Hex("FF FF"),
       3,
       0,
       {}},
  };
  InstrumentModel model;
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.what);
    QString name = QStringLiteral("sp");
    QString text = QStringLiteral("2");
    QByteArray data = c.data;
    EXPECT_EQ(lib.SetRegisterData(&name, 0, &text, 1, &data, c.count, 0, 0),
              c.result);
    std::vector<std::string> sent;
    for (ComFrame* f = Next(); f != nullptr; f = Next()) {
      const instrument::Request r = instrument::ParseRequest(
          instrument::Bytes(f->frame.constData(), size_t(f->frame.size())));
      if (r.type == instrument::FrameType::kWrite) sent.push_back(r.valueText);
      Answer(model.Answer(f->frame));
    }
    EXPECT_EQ(sent, c.values);
  }
}

}  // namespace
