// What the fuzz targets share: reading the fuzzer's bytes as host records
// and calls, the same format written by the seed maker, the answers an
// instrument gives, and the checks every target makes.
#ifndef ZUMIK_FUZZ_FUZZ_SUPPORT_H
#define ZUMIK_FUZZ_FUZZ_SUPPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstddef>
#include <cstdint>

#include "core/driver.h"

// A broken invariant ends the run like a crash, so that the fuzzer keeps the
// input.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : FuzzCheckFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void FuzzCheckFailed(const char* what, const char* file, int line);

// Counts within this many are drawn as they are; the rest of the 32-bit
// range comes from the edges table or whole (FuzzInput::Count).
constexpr int kFuzzSmallCount = 5000;

// The registers of all descriptors of one list together stay within this:
// the rebuild's work and memory grow with the host's list by design.
constexpr long kFuzzListRegisters = 1L << 20;

// Reads the input front to back. Past its end every read gives zeros, so
// any input is a valid run.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  std::uint8_t U8();
  std::int32_t I32();  // four bytes, least significant first
  // A selector byte, then: two bytes, any value in [-kFuzzSmallCount,
  // kFuzzSmallCount] as it is and the others folded into [-64, 64], so that
  // small counts are common; or a value next to an edge the driver knows
  // (a full queue, the longest binary payload, the 16-bit count field, the
  // ends of int); or any 32-bit value.
  int Count();
  QByteArray Bytes();      // a length byte, then that many bytes
  QByteArray LongBytes();  // two length bytes, then that many bytes
  QString Text();          // Bytes as Latin-1

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Writes what FuzzInput reads back.
class FuzzOutput {
 public:
  void U8(std::uint8_t v) { out_.append(char(v)); }
  void I32(std::int32_t v);
  void Count(int v);
  void Bytes(const QByteArray& b);
  void LongBytes(const QByteArray& b);
  void Text(const QString& t) { Bytes(t.toLatin1()); }
  const QByteArray& Data() const { return out_; }

 private:
  QByteArray out_;
};

// The settings record, every field from the input.
void ReadComInfo(FuzzInput& in, ComInfo& info);
void WriteComInfo(FuzzOutput& out, const ComInfo& info);

// A request record, every field from the input.
VarInfo ReadVarInfo(FuzzInput& in);
void WriteVarInfo(FuzzOutput& out, const VarInfo& v);

// A list of variable descriptors: a count byte, then the descriptors.
QList<VarDesc> ReadVarDescs(FuzzInput& in);
void WriteVarDescs(FuzzOutput& out, const QList<VarDesc>& descs);

// The requests a host queues before its exchange loop.
enum class SetupCall : std::uint8_t {
  kAddListReadVar,
  kAddListOnceReadVar,
  kAddListWriteVar,
  kSetRegisterData,
  kReCreatReadVarList,
  kCount
};
void ReadAndRunSetupCall(FuzzInput& in, ZUMIK& driver);
void WriteSetupCall(FuzzOutput& out, SetupCall call, const VarInfo& v, int mode,
                    const QList<VarDesc>& descs);

// The answer a sound instrument gives to the frame, holding the value (ASCII)
// or register bytes (binary) taken from the input; empty for a frame that
// no instrument would answer.
QByteArray InstrumentAnswer(const QByteArray& frame, double value,
                            const QByteArray& registers);

// Damage to an answer, chosen by the input: none, a byte changed, cut
// short, a byte added.
QByteArray Damage(FuzzInput& in, const QByteArray& answer);

// Every code DataCom may put into resultCode.
bool IsResultCode(int code);

// Checks what ComCommunication handed out: an ASCII frame of 8 or 15 bytes
// or a binary one of at least 22, whose length field matches.
void CheckFrame(const ComFrame* frame);

// Callbacks that count their calls, and read values back from inside the
// callback as a host may (only the queue lock is held there).
void RegisterFuzzCallbacks(ZUMIK& driver, bool onceRead, bool notice);

#endif  // ZUMIK_FUZZ_FUZZ_SUPPORT_H
