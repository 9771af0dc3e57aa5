/*
 * Turns the fuzzer's bytes into host records and driver calls, writes the same layout back for
 * seeds, builds instrument answers and checks what the driver returns. The Read and Write
 * functions work as pairs: both must visit the fields in the same order and with the same widths,
 * or everything after the first difference decodes as something else. ReadAndRunSetupCall draws a
 * request through ReadVarInfo or ReadVarDescs and makes one driver call with it. The frame's bytes
 * go through InstrumentAnswer, and its result through Damage if the target wants that. The
 * callbacks find the driver through one pointer in this file, which RegisterFuzzCallbacks sets.
 */
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "instrument.h"

void FuzzCheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

std::uint8_t FuzzInput::U8() { return pos_ < size_ ? data_[pos_++] : 0; }

// Bytes 01 02 00 00 give 0x0201 = 513. When the input ends halfway, the missing high bytes count
// as zero.
std::int32_t FuzzInput::I32() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(U8()) << (8 * i);
  return std::int32_t(v);
}

int FuzzInput::Count() {
  const int selector = U8();
  if (selector < 160) {
    // Read in a statement of its own, because the operands of | have no fixed evaluation order and
    // two U8 calls there could swap the bytes.
    const int low = U8();
    const int v = std::int16_t(std::uint16_t(low | U8() << 8));
    // 6000 lies outside the range and becomes 6000 % 65 = 20; the remainder keeps the sign, so
    // -6000 becomes -20.
    return v >= -kFuzzSmallCount && v <= kFuzzSmallCount ? v : v % 65;
  }
  if (selector < 224) {
    static const std::int64_t kEdges[] = {
        116,   233,   255,        256,        1023,      1024,     32767,
        65535, 65536, 0x3FFFFFFE, 0x1FFFFFFF, INT32_MAX, INT32_MIN};
    const int pick = U8();
    const std::int64_t edge = kEdges[pick % (sizeof kEdges / sizeof *kEdges)];
    // The sum is 64-bit so that one past either end of int does not overflow. For pick 37, 37 % 13
    // = 11 selects INT32_MAX and (37 >> 4) % 3 - 1 = 1 is added; the conversion below then wraps
    // the result to INT32_MIN.
    const std::int64_t v = edge + (pick >> 4) % 3 - 1;  // one below to above
    return int(std::uint32_t(v));
  }
  return I32();
}

QByteArray FuzzInput::Bytes() {
  const std::size_t want = U8();
  // The length is clipped to what is left: a length byte of 10 with 3 bytes to go gives 3 bytes,
  // not zeros up to 10.
  const std::size_t n = pos_ < size_ ? std::min(want, size_ - pos_) : 0;
  QByteArray out(reinterpret_cast<const char*>(data_ + pos_), int(n));
  pos_ += n;
  return out;
}

QByteArray FuzzInput::LongBytes() {
  const std::size_t want = std::size_t(U8()) | std::size_t(U8()) << 8;
  const std::size_t n = pos_ < size_ ? std::min(want, size_ - pos_) : 0;
  QByteArray out(reinterpret_cast<const char*>(data_ + pos_), int(n));
  pos_ += n;
  return out;
}

QString FuzzInput::Text() { return QString::fromLatin1(Bytes()); }

void FuzzOutput::I32(std::int32_t v) {
  for (int i = 0; i < 4; ++i) U8(std::uint8_t(std::uint32_t(v) >> (8 * i)));
}

// Selector 0 falls in the reader's first range (below 160) and 255 in its last (224 and up), so
// the value comes back unchanged. 4 is written as 0, 4, 0, and 65535 as 255 followed by four
// bytes.
void FuzzOutput::Count(int v) {
  if (v >= -kFuzzSmallCount && v <= kFuzzSmallCount) {
    U8(0);
    U8(std::uint8_t(v));
    U8(std::uint8_t(v >> 8));
    return;
  }
  U8(255);
  I32(v);
}

void FuzzOutput::Bytes(const QByteArray& b) {
  U8(std::uint8_t(b.size()));
  out_.append(b.left(255));
}

void FuzzOutput::LongBytes(const QByteArray& b) {
  U8(std::uint8_t(b.size()));
  U8(std::uint8_t(b.size() >> 8));
  out_.append(b.left(65535));
}

void ReadComInfo(FuzzInput& in, ComInfo& info) {
  info.maxRegisters = in.I32();
  info.stationNo = in.I32();
  info.retryLimit = in.I32();
  info.retryCount = in.I32();
  info.multiStation = in.I32();
  info.binaryProtocol = in.I32();
  info.ownTag = in.I32();
  info.writeMode = in.I32();
  info.cycleDone = in.I32();
  info.callbackContext = in.I32();
}

void WriteComInfo(FuzzOutput& out, const ComInfo& info) {
  for (int v :
       {info.maxRegisters, info.stationNo, info.retryLimit, info.retryCount,
        info.multiStation, info.binaryProtocol, info.ownTag, info.writeMode,
        info.cycleDone, info.callbackContext})
    out.I32(v);
}

// resultCode is not taken from the input; it keeps what the empty initializer gives it.
VarInfo ReadVarInfo(FuzzInput& in) {
  VarInfo v{};
  v.hostWord0 = in.I32();
  v.hostWord1 = in.I32();
  v.kind = in.I32();
  v.protocol = in.I32();
  v.tag = in.I32();
  v.area = in.I32();
  v.start = in.I32();
  v.station = in.I32();
  v.count = in.Count();
  v.aux1 = in.I32();
  v.aux2 = in.I32();
  v.name = in.Text();
  v.addressText = in.Text();
  v.payload = in.Bytes();
  return v;
}

void WriteVarInfo(FuzzOutput& out, const VarInfo& v) {
  for (int x : {v.hostWord0, v.hostWord1, v.kind, v.protocol, v.tag, v.area,
                v.start, v.station})
    out.I32(x);
  out.Count(v.count);
  out.I32(v.aux1);
  out.I32(v.aux2);
  out.Text(v.name);
  out.Text(v.addressText);
  out.Bytes(v.payload);
}

QList<VarDesc> ReadVarDescs(FuzzInput& in) {
  QList<VarDesc> descs;
  const int n = in.U8();
  long registers = 0;
  // Stopping at the end of the input keeps a large count byte on a short input from adding a tail
  // of all-zero descriptors.
  for (int i = 0; i < n && !in.Empty(); ++i) {
    VarDesc d{};
    d.hostByte0 = in.U8();
    d.area = in.U8();
    d.station = in.U8();
    d.addressText = in.Text();
    d.name = in.Text();
    d.count = in.Count();
    // Counts the rebuild refuses cost nothing; the others add up.
    if (d.count > 0 && d.count <= 65535) {
      // After sixteen descriptors of 65535 the sum is 1048560. A seventeenth would pass 1048576,
      // so it is cut to 65535 % 65 = 15.
      if (registers + d.count > kFuzzListRegisters) d.count %= 65;
      registers += d.count;
    }
    descs.append(d);
  }
  return descs;
}

void WriteVarDescs(FuzzOutput& out, const QList<VarDesc>& descs) {
  out.U8(std::uint8_t(descs.size()));
  for (const VarDesc& d : descs) {
    out.U8(d.hostByte0);
    out.U8(d.area);
    out.U8(d.station);
    out.Text(d.addressText);
    out.Text(d.name);
    out.Count(d.count);
  }
}

// The modulo makes every byte a valid call. A descriptor list is read alone; the other calls read
// a whole request record and a mode, even those that ignore the mode, because WriteSetupCall
// writes both for them.
void ReadAndRunSetupCall(FuzzInput& in, ZUMIK& driver) {
  const int call = in.U8() % int(SetupCall::kCount);
  if (call == int(SetupCall::kReCreatReadVarList)) {
    const QList<VarDesc> descs = ReadVarDescs(in);
    driver.ReCreatReadVarList(&descs);
    return;
  }
  VarInfo v = ReadVarInfo(in);
  const int mode = in.I32();
  switch (SetupCall(call)) {
    case SetupCall::kAddListReadVar:
      driver.AddListReadVar(&v);
      break;
    case SetupCall::kAddListOnceReadVar:
      driver.AddListOnceReadVar(&v, mode);
      break;
    case SetupCall::kAddListWriteVar:
      driver.AddListWriteVar(&v, mode);
      break;
    case SetupCall::kSetRegisterData:
      driver.SetRegisterData(&v.name, v.area, &v.addressText, v.station,
                             &v.payload, v.count, v.hostWord0, v.hostWord1);
      break;
    default:
      break;
  }
}

void WriteSetupCall(FuzzOutput& out, SetupCall call, const VarInfo& v, int mode,
                    const QList<VarDesc>& descs) {
  out.U8(std::uint8_t(call));
  if (call == SetupCall::kReCreatReadVarList) {
    WriteVarDescs(out, descs);
    return;
  }
  WriteVarInfo(out, v);
  out.I32(mode);
}

QByteArray InstrumentAnswer(const QByteArray& frame, double value,
                            const QByteArray& registers) {
  using instrument::FrameType;
  const instrument::Request r = instrument::ParseRequest(
      instrument::Bytes(frame.constData(), std::size_t(frame.size())));
  instrument::Bytes answer;
  switch (r.type) {
    case FrameType::kPoll:
      // A poll with a negative parameter leaves the answer empty, the same as a frame of type
      // kNone.
      if (r.parameter >= 0)
        answer = instrument::PollAnswer(r.parameter,
                                        instrument::FormatValueField(value));
      break;
    case FrameType::kWrite:
      answer = instrument::Bytes(1, instrument::kAck);
      break;
    case FrameType::kBinaryRead:
      answer = instrument::BinaryReadAnswer(
          r, instrument::Bytes(registers.constData(),
                               std::size_t(registers.size())));
      break;
    case FrameType::kBinaryWrite:
      answer = instrument::BinaryWriteAnswer(r);
      break;
    case FrameType::kNone:
      break;
  }
  return QByteArray(answer.data(), int(answer.size()));
}

// Two bytes are always drawn, a third only when a byte is changed. With a 15-byte answer and at =
// 20, a change hits byte 20 % 15 = 5, and a cut leaves 20 % 16 = 4 bytes. Changing by XOR with 0
// leaves the answer as it was.
QByteArray Damage(FuzzInput& in, const QByteArray& answer) {
  QByteArray out = answer;
  const int how = in.U8() % 4;
  const int at = in.U8();
  if (how == 1 && !out.isEmpty()) {
    out[at % out.size()] = char(out[at % out.size()] ^ in.U8());
  } else if (how == 2) {
    // The + 1 allows the full length as a result and avoids a division by zero for an empty
    // answer.
    out.truncate(at % (out.size() + 1));
  } else if (how == 3) {
    out.append(char(at));
  }
  return out;
}

bool IsResultCode(int code) {
  if (code == ZUMIK_RESULT_RETRY || code == ZUMIK_RESULT_DONE ||
      code == ZUMIK_RESULT_FOREIGN_DONE)
    return true;
  // A failure code is one of these bases plus 1 to 12; a base by itself does not pass.
  for (int base : {ZUMIK_FAIL_CHECK, ZUMIK_FAIL_NO_ANSWER, ZUMIK_FAIL_LENGTH,
                   ZUMIK_FAIL_FOREIGN_CHECK, ZUMIK_FAIL_FOREIGN_NO_ANSWER,
                   ZUMIK_FAIL_FOREIGN_LENGTH})
    if (code > base && code <= base + 12) return true;
  return false;
}

void CheckFrame(const ComFrame* frame) {
  if (frame == nullptr) return;
  const int size = frame->frame.size();
  FUZZ_CHECK(size == 8 || size == 15 || size >= 22);
  FUZZ_CHECK(frame->frameLength == size);
}

namespace {

// Not owned. The callbacks get no driver argument, so this has to point to a live driver whenever
// one can be called.
ZUMIK* callbackDriver = nullptr;

// A host may read values from inside a callback: only the queue lock is
// held there. A callback made under the cache lock would hang here.
void ReadBack(int station) {
  QString text("0");
  QByteArray data;
  // The result is dropped, since what counts is that the call returns. The caller's hostWord0
  // serves as an arbitrary station number.
  callbackDriver->GetRegisterData(0, &text, station, &data, 4);
}

void OnOnceRead(int, int hostWord0, int, int status) {
  FUZZ_CHECK(status == 1 || status == 2);
  ReadBack(hostWord0);
}

void OnNotice(QList<VarInfo>* list, int hostWord0, int one) {
  FUZZ_CHECK(list != nullptr && list->isEmpty());
  FUZZ_CHECK(one == 1);
  ReadBack(hostWord0);
}

}  // namespace

// A false flag passes null for that callback. The driver pointer is set in any case, and the last
// driver registered is the one ReadBack uses.
void RegisterFuzzCallbacks(ZUMIK& driver, bool onceRead, bool notice) {
  callbackDriver = &driver;
  driver.RegistCallBackFuncIntf(onceRead ? &OnOnceRead : nullptr,
                                notice ? &OnNotice : nullptr);
}
