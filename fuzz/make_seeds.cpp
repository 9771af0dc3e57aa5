// Writes the seed corpora: host set-ups, descriptor lists and call
// sequences in the targets' input format, with the real frames of the
// library answered as the instrument model answers them.
//   zumik_fuzz_seeds DIR   writes DIR/datacom, DIR/read_list, DIR/host_calls
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "requests.h"

namespace {

// Settings puts this tag in ownTag; requests meant to look foreign carry kOwnTag + 1.
constexpr int kOwnTag = 7;

// retryCount and cycleDone stay zero, as at the start of a host's run.
ComInfo Settings(int maxRegisters, int retryLimit, bool multi, bool binary) {
  ComInfo info{};
  info.maxRegisters = maxRegisters;
  info.stationNo = 1;
  info.retryLimit = retryLimit;
  info.multiStation = multi ? 1 : 0;
  info.binaryProtocol = binary ? 1 : 0;
  info.ownTag = kOwnTag;
  info.writeMode = ZUMIK_WRITE_MODE_DEVICE;
  info.callbackContext = 99;
  return info;
}

VarDesc Desc(int area, int station, const char* address, int count) {
  VarDesc d{};
  d.area = static_cast<unsigned char>(area);
  d.station = static_cast<unsigned char>(station);
  d.addressText = QString::fromLatin1(address);
  d.name = QString::fromLatin1("v");
  d.count = count;
  return d;
}

// The float's four bytes in the machine's own order; on a little-endian one 12.5 gives 00 00 48
// 41.
QByteArray Single(float value) {
  return QByteArray(reinterpret_cast<const char*>(&value), 4);
}

// descs counts only for kReCreatReadVarList; var and mode are written for the other calls.
struct SetupStep {
  SetupCall call;
  VarInfo var;
  int mode;
  QList<VarDesc> descs;
};

// An answer of the seed: a clean one, one with a byte changed, or none.
enum class Line { kClean, kCorrupt, kSilent };

// Runs the same calls as the DataCom target while writing its input.
QByteArray DataComSeed(const ComInfo& settings,
                       const std::vector<SetupStep>& steps,
                       const std::vector<Line>& answers) {
  // The answers are built from the frames this driver hands out, so each driver call here has to
  // stay in step with the DataCom target. A call added on one side only would pair the recorded
  // answers with other frames.
  FuzzOutput out;
  ComInfo info = settings;
  // Written before the driver gets info, so the seed holds the starting values whatever happens to
  // the copy later.
  WriteComInfo(out, info);
  LocalRegister local{};
  ZUMIK driver;
  ZUMIK::FlashLocalRegister(0, &local, 0);
  driver.SetComInfo(&info);
  RegisterFuzzCallbacks(driver, true, true);
  // The target takes this byte modulo 17, so a seed can have at most 16 steps.
  out.U8(std::uint8_t(steps.size()));
  for (const SetupStep& s : steps) {
    FuzzOutput one;
    WriteSetupCall(one, s.call, s.var, s.mode, s.descs);
    // The step is encoded by itself and decoded again, so the driver gets exactly what the
    // target's reader makes of it, including any folded counts.
    FuzzInput replay(
        reinterpret_cast<const std::uint8_t*>(one.Data().constData()),
        std::size_t(one.Data().size()));
    ReadAndRunSetupCall(replay, driver);
    WriteSetupCall(out, s.call, s.var, s.mode, s.descs);
  }
  driver.DataCom(nullptr, 0);
  int n = 0;
  for (Line line : answers) {
    const ComFrame* frame = driver.ComCommunication();
    // Mirrors the target, which asks for the frame a second time to check that it is unchanged.
    if (frame != nullptr) driver.ComCommunication();
    QByteArray answer;
    if (frame != nullptr && line != Line::kSilent) {
      QByteArray registers;
      // One float for every two registers. With n = 0 and a count of 4 the registers hold 12.5 and
      // 13.5, n becomes 2, and an ASCII answer would carry 14.5.
      for (int i = 0; i < frame->request.count / 2; ++i)
        registers += Single(12.5f + float(n++));
      answer = InstrumentAnswer(frame->frame, 12.5 + n, registers);
      // Flips one bit in the middle, byte 8 of a 16-byte answer. A one-byte answer such as an
      // acknowledgement stays whole.
      if (line == Line::kCorrupt && answer.size() > 1)
        answer[answer.size() / 2] = char(answer[answer.size() / 2] ^ 0x10);
    }
    // 0 % 3 selects the raw case of AnswerFromInput. A silent line or a missing frame is stored as
    // an answer of length zero.
    out.U8(0);  // a raw answer
    out.LongBytes(answer);
    // 1 % 4 is not 0, so the target keeps the answer's size and reads no separate count.
    out.U8(1);  // received is the answer's size
    driver.DataCom(&answer, answer.size());
  }
  ZUMIK::FlashLocalRegister(0, nullptr, 0);
  return out.Data();
}

QByteArray ReadListSeed(const ComInfo& info, const QList<VarDesc>& first,
                        const QList<VarDesc>& second) {
  FuzzOutput out;
  WriteComInfo(out, info);
  // The protocol flag follows the settings a second time, as a single byte.
  out.U8(std::uint8_t(info.binaryProtocol));
  WriteVarDescs(out, first);
  WriteVarDescs(out, second);
  return out.Data();
}

// The host calls target's call numbers.
enum Call : std::uint8_t {
  kSetComInfo,
  kChangeComInfo,
  kRegist,
  kFlash,
  kAddListReadVar,
  kReCreat,
  kOnce,
  kWrite,
  kSetRegisterData,
  kGetRegisterData,
  kComCommunication,
  kDataCom,
  kExchange
};

void HostSetUp(FuzzOutput& out, const ComInfo& info) {
  out.U8(kSetComInfo);
  // Record 0 of the target's two; the 3 further down sets both callback bits.
  out.U8(0);
  WriteComInfo(out, info);
  out.U8(kRegist);
  out.U8(3);
  out.U8(kFlash);
  out.I32(0);
  out.U8(1);
  out.I32(0);
}

void HostExchanges(FuzzOutput& out, int n) {
  for (int i = 0; i < n; ++i) {
    out.U8(kExchange);
    out.U8(i % 3 == 2 ? 1 : 0);  // every third one damaged
    // The target divides by 10, so the values run 12.5, 12.6, 12.7 and so on.
    out.I32(125 + i);
    out.Bytes(Single(1.5f) + Single(2.5f));
    if (i % 3 == 2) {
      // The three bytes Damage reads for a changed byte: kind 1, position 4 and the XOR mask 0x40.
      out.U8(1);
      out.U8(4);
      out.U8(0x40);
    }
  }
}

void HostRead(FuzzOutput& out, int station, int address, int count) {
  out.U8(kGetRegisterData);
  out.I32(0);
  out.Text(QString::number(address));
  out.I32(station);
  // The array starts empty, so the driver has to lengthen it for any value it delivers.
  out.Bytes(QByteArray());
  out.Count(count);
}

QByteArray HostSession(bool multi, bool binary) {
  FuzzOutput out;
  HostSetUp(out, Settings(10, 1, multi, binary));
  out.U8(kReCreat);
  WriteVarDescs(out, {Desc(0, 2, "0", 4), Desc(0, 3, "10", 25)});
  out.U8(kOnce);
  WriteVarInfo(out,
               Request().Station(2).Start(3).Tag(kOwnTag).Ids(4, 9).Make());
  out.I32(0);
  // No mode follows this record: the host calls target reads one only for kOnce and kWrite.
  out.U8(kSetRegisterData);
  VarInfo w = Request()
                  .Station(2)
                  .Start(2)
                  .Count(4)
                  .Tag(kOwnTag)
                  .Ids(5, 1)
                  .Kind(ZUMIK_KIND_WRITE)
                  .Make();
  // Two floats make 8 bytes, matching the four registers of Count(4).
  w.payload = Single(100.0f) + Single(25.5f);
  WriteVarInfo(out, w);
  out.U8(kWrite);
  // The same write goes out once more through the other call, now under a foreign tag.
  w.tag = kOwnTag + 1;
  WriteVarInfo(out, w);
  out.I32(0);
  HostExchanges(out, 8);
  HostRead(out, 2, 0, 4);
  out.U8(kChangeComInfo);
  out.U8(9);  // multiStation
  out.I32(multi ? 0 : 1);
  // An odd count: five registers hold only two whole values, so at most 8 bytes may be delivered.
  HostRead(out, 2, 0, 5);
  out.U8(kDataCom);
  out.LongBytes(QByteArray("\x06", 1));
  out.I32(1);
  return out.Data();
}

// Queues requests, reads a value and asks for a frame before any settings exist, then passes a
// null record, and only after that a real one with no registers and a retry limit of -1. No
// callbacks are registered in this session.
QByteArray HostBeforeSetUp() {
  FuzzOutput out;
  out.U8(kOnce);
  WriteVarInfo(out, Request().Tag(kOwnTag).Ids(1, 1).Make());
  out.I32(1);
  out.U8(kAddListReadVar);
  WriteVarInfo(out, Request().Tag(kOwnTag).Ids(0, -1).Make());
  HostRead(out, 1, 0, 2);
  out.U8(kComCommunication);
  out.U8(kSetComInfo);
  out.U8(2);  // no record
  out.U8(kSetComInfo);
  out.U8(1);
  WriteComInfo(out, Settings(0, -1, false, false));
  HostExchanges(out, 3);
  return out.Data();
}

bool WriteSeed(const QString& dir, const char* name, const QByteArray& bytes) {
  // The result can be ignored: without the directory, opening the file fails and the function
  // returns false.
  QDir().mkpath(dir);
  QFile file(dir + "/" + name);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString datacom = root + "/datacom";
  const QString readList = root + "/read_list";
  const QString host = root + "/host_calls";
  const Line C = Line::kClean, X = Line::kCorrupt, S = Line::kSilent;

  VarInfo asciiWrite =
      Request().Start(2).Tag(kOwnTag).Ids(3).Kind(ZUMIK_KIND_WRITE).Make();
  asciiWrite.payload = Single(25.5f);
  VarInfo foreignRead =
      Request().Station(2).Start(4).Tag(kOwnTag + 1).Ids(6, 6).Make();
  foreignRead.aux1 = -1;
  VarInfo binaryWrite = Request()
                            .Station(3)
                            .Start(100)
                            .Count(4)
                            .Tag(kOwnTag)
                            .Ids(1, 2)
                            .Kind(ZUMIK_KIND_WRITE)
                            .Make();
  binaryWrite.payload = Single(100.0f) + Single(-1.0f);
  const QList<VarDesc> twoVars = {Desc(0, 1, "0", 4), Desc(0, 2, "10", 2)};

  bool ok = true;
  // &= evaluates its right side every time, so a seed that cannot be written does not stop the
  // later ones; the exit code is then 1.
  ok &=
      WriteSeed(datacom, "ascii-single-cyclic-once",
                DataComSeed(Settings(10, 1, false, false),
                            {{SetupCall::kReCreatReadVarList, {}, 0, twoVars},
                             {SetupCall::kAddListOnceReadVar,
                              Request().Start(3).Tag(kOwnTag).Ids(4, 9).Make(),
                              0,
                              {}}},
                            {C, C, X, C, S, C}));
  // The same ASCII write is queued through both write calls, with a foreign read between them. The
  // retry limit is 0, and the last two answers are silent.
  ok &= WriteSeed(
      datacom, "ascii-multi-writes-foreign",
      DataComSeed(Settings(10, 0, true, false),
                  {{SetupCall::kAddListWriteVar, asciiWrite, 0, {}},
                   {SetupCall::kAddListOnceReadVar, foreignRead, 1, {}},
                   {SetupCall::kSetRegisterData, asciiWrite, 0, {}}},
                  {C, C, C, S, S}));
  // The once-only read asks for 10 registers where the settings allow 4, starting at the register
  // the queued write begins with.
  ok &=
      WriteSeed(datacom, "binary-multi-read-write",
                DataComSeed(Settings(4, 2, true, true),
                            {{SetupCall::kReCreatReadVarList, {}, 0, twoVars},
                             {SetupCall::kSetRegisterData, binaryWrite, 0, {}},
                             {SetupCall::kAddListOnceReadVar,
                              Request()
                                  .Station(3)
                                  .Start(100)
                                  .Count(10)
                                  .Tag(kOwnTag)
                                  .Ids(2, 7)
                                  .Make(),
                              0,
                              {}}},
                            {C, C, X, C, C, S, C}));
  ok &= WriteSeed(datacom, "binary-single-no-registers",
                  DataComSeed(Settings(0, -1, false, true),
                              {{SetupCall::kAddListReadVar,
                                Request().Tag(kOwnTag).Ids(0, -1).Make(),
                                0,
                                {}},
                               {SetupCall::kAddListOnceReadVar,
                                Request().Tag(kOwnTag).Ids(1, 1).Make(),
                                0,
                                {}}},
                              {C, X, S}));

  // Registers 0 to 3 and 2 to 4 overlap, 10 to 11 lie apart, and one entry is in area 1. The last
  // two have a negative address and one that is not a number. The second list asks for 25
  // registers at once, above the limit of 20.
  ok &= WriteSeed(
      readList, "single-merges",
      ReadListSeed(Settings(20, 0, false, false),
                   {Desc(0, 0, "0", 4), Desc(0, 0, "10", 2), Desc(0, 0, "2", 3),
                    Desc(0, 0, "15", 11), Desc(1, 0, "30", 2),
                    Desc(0, 0, "-1", 2), Desc(0, 0, "abc", 0)},
                   {Desc(0, 0, "0", 25)}));
  // Station 5 comes back after station 2, and its 25 registers exceed the limit of 10. The second
  // list is empty.
  ok &= WriteSeed(
      readList, "multi-groups",
      ReadListSeed(Settings(10, 1, true, true),
                   {Desc(0, 5, "0", 25), Desc(1, 5, "0", 4), Desc(0, 2, "0", 4),
                    Desc(0, 5, "0", 2), Desc(0, 2, "40", 0)},
                   {}));
  ok &= WriteSeed(readList, "no-registers",
                  ReadListSeed(Settings(0, 0, true, false),
                               {Desc(0, 1, "0", 4)}, {Desc(0, 1, "5", 30)}));
  // 65,535 entries of area 1, which no poll frame reads, beside one of area
  // 0: once every call passed over all of them (12 s for this input).
  ok &=
      WriteSeed(readList, "regression-unsendable-entries",
                ReadListSeed(Settings(1, 0, true, false),
                             {Desc(1, 1, "0", 65535), Desc(0, 1, "0", 1)}, {}));

  ok &= WriteSeed(host, "ascii-single-session", HostSession(false, false));
  ok &= WriteSeed(host, "binary-multi-session", HostSession(true, true));
  ok &= WriteSeed(host, "before-set-up", HostBeforeSetUp());
  return ok ? 0 : 1;
}
