// A long exchange loop over a noisy line: a seeded share of the answers is
// corrupted, cut short or missing. The test keeps its own account of what
// the driver must do (the retry counter, the queues and what a final failure
// drops, the callbacks, the pass flag, and the value of every register) and
// checks each exchange against it. Heap use is compared between an early and
// a late checkpoint.
//
// ZUMIK_SOAK_EXCHANGES sets the exchanges of each case (200000 by default).
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>

#include "host_fixture.h"
#include "instrument_model.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUMIK_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUMIK_SANITIZED_HEAP 1
#endif
#endif
#if defined(ZUMIK_SANITIZED_HEAP)
// Part of the address and thread sanitizer runtimes (gcc ships no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZUMIK_MEMCHECK_HEAP 1
#endif

namespace {

long EnvCount(const char* name, long fallback) {
  const char* text = std::getenv(name);
  const long value = text != nullptr ? std::atol(text) : 0;
  return value > 0 ? value : fallback;
}

// Bytes the heap holds now, from the allocator that is in use.
long HeapInUse() {
#if defined(ZUMIK_SANITIZED_HEAP)
  return long(__sanitizer_get_current_allocated_bytes());
#else
#if defined(ZUMIK_MEMCHECK_HEAP)
  // valgrind's allocator is not glibc's: memcheck counts the blocks.
  if (RUNNING_ON_VALGRIND) {
    unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
    VALGRIND_DO_QUICK_LEAK_CHECK;
    VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
    return long(leaked + dubious + reachable + suppressed);
  }
#endif
  const struct mallinfo2 m = mallinfo2();
  return long(m.uordblks + m.hblkhd);
#endif
}

constexpr int kMaxRegisters = 8;
constexpr int kAddresses = 46;  // mnemonic indices, and within the 50 slots
constexpr int kStations = 3;
constexpr int kOnceIds = 1000000;   // hostWord1 of one-shot reads from here
constexpr int kWriteIds = 2000000;  // hostWord1 of writes from here

using Value = QByteArray;  // four bytes, as GetRegisterData delivers them

// A queued request as the test expects to find it in the driver's queues.
struct Queued {
  int hostWord0;
  int hostWord1;
  int station;
  int start;
  int count;
  QByteArray payload;  // writes only
};

struct SoakCase {
  const char* name;
  bool binary;
  bool multi;
  int retryLimit;
};

// Named in test output by its name (the struct has padding bytes).
void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

class Soak : public HostTest, public ::testing::WithParamInterface<SoakCase> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    info.maxRegisters = kMaxRegisters;
    info.retryLimit = GetParam().retryLimit;
    info.binaryProtocol = GetParam().binary ? 1 : 0;
    info.multiStation = GetParam().multi ? 1 : 0;
    Register();
    for (int s = 1; s <= kStations; ++s)
      for (int a = 0; a < kAddresses; ++a) ChangeInstrumentValue(s, a);
    BuildCyclicList();
  }

  bool Multi() const { return GetParam().multi; }
  bool Binary() const { return GetParam().binary; }
  int Station() {
    return Multi() ? 1 + int(rng_() % kStations) : info.stationNo;
  }
  std::pair<int, int> Key(int station, int address) const {
    return {Multi() ? station : 0, address};
  }

  // Variables 10 registers apart never merge: one request each.
  void BuildCyclicList() {
    QList<VarDesc> descs;
    for (int s = 1; s <= (Multi() ? kStations : 1); ++s)
      for (int a = 0; a < kAddresses; a += 10) {
        VarDesc d{};
        d.station = static_cast<unsigned char>(s);
        d.addressText = QString::number(a);
        d.count = 2 + 2 * int(rng_() % 3);
        descs.append(d);
        ++cyclicEntries_;
      }
    lib.ReCreatReadVarList(&descs);
  }

  void ChangeInstrumentValue(int station, int address) {
    if (Binary()) {
      std::string v(4, '\0');
      for (char& c : v) c = char(rng_());
      model_.SetSlot(station, 0, address, v);
    } else {
      model_.SetParameter(station, address, double(rng_() % 2000) * 0.5);
    }
  }

  QByteArray WriteData(int count) {
    QByteArray data;
    for (int i = 0; i < count / 2; ++i)
      data.append(Binary() ? SingleBytes(float(rng_()))
                           : SingleBytes(float(rng_() % 2000) * 0.5f));
    return data;
  }

  void AddRequests();
  void QueueOnceRead(bool own);
  void QueueWrite(bool own);
  void StoreWrite(const Queued& w);
  void Exchange();
  int ExpectedCode(const VarInfo& r, Fault fault, const QByteArray& answer,
                   int expectedLength);
  void Settle(const VarInfo& r, int code);
  void StoreAnswer(const VarInfo& r, const QByteArray& answer);
  void CheckValues(const VarInfo& r);
  void CheckAllValues();

  InstrumentModel model_;
  std::mt19937 rng_{7};
  int cyclicEntries_ = 0;
  int retryCount_ = 0;
  bool linkFailed_ = false;
  int passCount_ = 0;
  int cycleDone_ = 0;
  int nextId_ = 0;
  std::deque<Queued> once_;
  std::deque<Queued> writes_;
  std::map<std::pair<int, int>, Value> cache_;
  bool inFlight_ = false;
  QByteArray lastFrame_;
  long faults_ = 0, retries_ = 0, finalFailures_ = 0, valuesChecked_ = 0;
  long dropped_ = 0;
};

void Soak::QueueOnceRead(bool own) {
  const int id = nextId_++;
  VarInfo v = Request()
                  .Station(Station())
                  .Start(int(rng_() % kAddresses))
                  .Count(2)
                  .Tag(own ? kOwnTag : kOwnTag + 1)
                  .Ids(int(rng_() % 14), kOnceIds + id)
                  .Make();
  if (!own && rng_() % 2 == 0)
    v.aux1 = ZUMIK_AUX1_DECODE;  // decoded into the cache too
  const int size = lib.AddListOnceReadVar(&v, ZUMIK_LIST_QUEUE);
  once_.push_back({v.hostWord0, v.hostWord1, v.station, v.start, v.count, {}});
  ASSERT_EQ(size, int(once_.size()));
}

void Soak::QueueWrite(bool own) {
  const int id = nextId_++;
  // Few addresses, so that a new write often replaces a waiting one.
  Queued w{int(rng_() % 14),
           kWriteIds + id,
           Station(),
           int(rng_() % 12),
           2 * (1 + int(rng_() % 2)),
           {}};
  w.payload = WriteData(w.count);
  int size;
  if (own) {
    QString name("soak"), text = QString::number(w.start);
    size = lib.SetRegisterData(&name, 0, &text, w.station, &w.payload, w.count,
                               w.hostWord0, w.hostWord1);
    if (linkFailed_) StoreWrite(w);  // stored at once while the link is down
  } else {
    VarInfo v = Request()
                    .Station(w.station)
                    .Start(w.start)
                    .Count(w.count)
                    .Tag(kOwnTag + 1)
                    .Ids(w.hostWord0, w.hostWord1)
                    .Kind(ZUMIK_KIND_WRITE)
                    .Make();
    v.payload = w.payload;
    size = lib.AddListWriteVar(&v, ZUMIK_LIST_QUEUE);
  }
  // A write to the registers of one waiting behind the first takes its place.
  bool replaced = false;
  for (size_t i = 1; i < writes_.size() && !replaced; ++i)
    if (writes_[i].station == w.station && writes_[i].start == w.start &&
        writes_[i].count == w.count) {
      writes_[i] = w;
      replaced = true;
    }
  if (!replaced) writes_.push_back(w);
  ASSERT_EQ(size, int(writes_.size()));
}

void Soak::StoreWrite(const Queued& w) {
  for (int i = 0; i < w.count / 2; ++i)
    cache_[Key(w.station, w.start + i)] = w.payload.mid(4 * i, 4);
}

void Soak::AddRequests() {
  if (once_.size() < 6 && rng_() % 8 == 0) QueueOnceRead(rng_() % 4 != 0);
  if (writes_.size() < 6 && rng_() % 10 == 0) QueueWrite(rng_() % 4 != 0);
  if (rng_() % 40 == 0)
    ChangeInstrumentValue(1 + int(rng_() % kStations),
                          int(rng_() % kAddresses));
}

int ExpectedAnswerLength(const VarInfo& r, bool binary) {
  if (binary) return r.kind == ZUMIK_KIND_WRITE ? 8 : 2 * r.count + 5;
  return r.kind == ZUMIK_KIND_WRITE ? 1 : 10;
}

// The code the exchange must end with, from the answer as it arrived and
// the retry counter, which only a final failure resets.
int Soak::ExpectedCode(const VarInfo& r, Fault fault, const QByteArray& answer,
                       int expectedLength) {
  const bool own = r.tag == kOwnTag;
  if (fault == Fault::kNone)
    return own || r.aux1 == ZUMIK_AUX1_DECODE ? ZUMIK_RESULT_DONE
                                              : ZUMIK_RESULT_FOREIGN_DONE;
  int base;
  if (answer.isEmpty())
    base = own ? ZUMIK_FAIL_NO_ANSWER : ZUMIK_FAIL_FOREIGN_NO_ANSWER;
  else if (answer.size() != expectedLength)
    base = own ? ZUMIK_FAIL_LENGTH : ZUMIK_FAIL_FOREIGN_LENGTH;
  else
    base = own ? ZUMIK_FAIL_CHECK : ZUMIK_FAIL_FOREIGN_CHECK;
  if (++retryCount_ <= info.retryLimit) return ZUMIK_RESULT_RETRY;
  retryCount_ = 0;
  const bool inGroup = r.hostWord0 >= 0 && r.hostWord0 < ZUMIK_FAIL_GROUP_SIZE;
  return Failed(base, inGroup ? r.hostWord0 : 0);
}

void Soak::StoreAnswer(const VarInfo& r, const QByteArray& answer) {
  if (r.kind != 0 || (r.tag != kOwnTag && r.aux1 != -1)) return;
  if (Binary()) {
    for (int i = 0; i < r.count / 2; ++i)
      cache_[Key(r.station, r.start + i)] = answer.mid(3 + 4 * i, 4);
  } else {
    const std::string field(answer.constData() + 3, 5);
    cache_[Key(r.station, r.start)] =
        SingleBytes(float(instrument::ParseValueField(field)));
  }
}

// Takes the served request off the test's queues, as the driver must, and
// checks the callbacks the driver made.
void Soak::Settle(const VarInfo& r, int code) {
  const bool accepted = ZumikResultIsAccepted(code);
  std::vector<CallbackEvent> expected;
  if (r.hostWord1 >= kOnceIds && r.hostWord1 < kWriteIds) {
    ASSERT_FALSE(once_.empty());
    EXPECT_EQ(once_.front().hostWord1, r.hostWord1)
        << "not the head of the queue";
    if (r.tag == kOwnTag)
      expected.push_back(OnceReadEvent(info.callbackContext, r.hostWord0,
                                       r.hostWord1, accepted ? 1 : 2));
    once_.pop_front();
  } else if (r.hostWord1 >= kWriteIds) {
    ASSERT_FALSE(writes_.empty());
    EXPECT_EQ(writes_.front().hostWord1, r.hostWord1)
        << "not the head of the queue";
    writes_.pop_front();
  }
  if (!accepted) {
    expected.push_back(NoticeEvent(r.hostWord0));
    // The station's waiting reads and writes go (all of them in
    // single-station mode).
    for (std::deque<Queued>* q : {&once_, &writes_})
      for (auto it = q->begin(); it != q->end();)
        if (!Multi() || it->station == r.station) {
          it = q->erase(it);
          ++dropped_;
        } else {
          ++it;
        }
  }
  EXPECT_EQ(CallbackLog::Events(), expected) << "after code " << code;
}

void Soak::CheckValues(const VarInfo& r) {
  for (int i = 0; i < std::max(1, r.count / 2); ++i) {
    const int address = r.start + i;
    auto it = cache_.find(Key(r.station, address));
    const Value want = it != cache_.end() ? it->second : Value(4, '\0');
    ASSERT_EQ(ToHex(Read(r.station, address, 2)), ToHex(want))
        << "station " << r.station << ", address " << address;
    ++valuesChecked_;
  }
}

void Soak::CheckAllValues() {
  for (const auto& entry : cache_) {
    const int station = Multi() ? entry.first.first : info.stationNo;
    ASSERT_EQ(ToHex(Read(station, entry.first.second, 2)), ToHex(entry.second));
    ++valuesChecked_;
  }
}

void Soak::Exchange() {
  AddRequests();
  CallbackLog::Clear();
  ComFrame* frame = Next();
  ASSERT_NE(frame, nullptr) << "the cyclic list always has a request";
  const VarInfo r = frame->request;
  const QByteArray bytes = frame->frame;
  const int expectedLength = frame->expectedLength;
  EXPECT_EQ(expectedLength, ExpectedAnswerLength(r, Binary()));
  if (inFlight_) {
    EXPECT_EQ(bytes, lastFrame_) << "a repeat must send the same frame";
  } else if (r.kind == ZUMIK_KIND_WRITE) {
    // A new write frame: the notice (ASCII) and the write-through.
    std::vector<CallbackEvent> notice;
    if (!Binary()) notice.push_back(NoticeEvent(r.hostWord0));
    EXPECT_EQ(CallbackLog::Events(), notice);
    if (Binary() || !linkFailed_)
      StoreWrite(
          {r.hostWord0, r.hostWord1, r.station, r.start, r.count, r.payload});
  }
  lastFrame_ = bytes;
  CallbackLog::Clear();

  const unsigned roll = rng_() % 100;
  const Fault fault = roll < 4    ? Fault::kCorrupt
                      : roll < 7  ? Fault::kNoAnswer
                      : roll < 10 ? Fault::kShort
                      : roll < 11 ? Fault::kLong
                                  : Fault::kNone;
  if (fault != Fault::kNone) ++faults_;
  QByteArray answer = model_.Answer(bytes, fault);
  const int want = ExpectedCode(r, fault, answer, expectedLength);
  const VarInfo* result = lib.DataCom(&answer, answer.size());
  ASSERT_EQ(result->resultCode, want) << "fault " << int(fault);
  EXPECT_EQ(info.retryCount, retryCount_);

  const bool accepted = want == 1 || want == 100;
  linkFailed_ = !accepted;
  inFlight_ = want == ZUMIK_RESULT_RETRY;
  if (accepted) {
    StoreAnswer(r, answer);
    if (cycleDone_ == 0 && r.tag == kOwnTag && ++passCount_ > cyclicEntries_) {
      passCount_ = 0;
      cycleDone_ = 1;
    }
  } else {
    passCount_ = 0;
    cycleDone_ = 0;
  }
  EXPECT_EQ(info.cycleDone, cycleDone_);
  if (want == ZUMIK_RESULT_RETRY) {
    ++retries_;
    EXPECT_TRUE(CallbackLog::Events().empty());
  } else {
    if (!accepted) ++finalFailures_;
    Settle(r, want);
  }
  CheckValues(r);
}

TEST_P(Soak, NoisyLine) {
  const long exchanges = EnvCount("ZUMIK_SOAK_EXCHANGES", 200000);
  const long early = exchanges / 10;
  long heapEarly = 0, heapLate = 0;
  for (long i = 0; i < exchanges && !HasFatalFailure(); ++i) {
    Exchange();
    if (i == early) heapEarly = HeapInUse();
    // A few late checkpoints; the largest counts.
    if (i > exchanges - exchanges / 10 && i % (exchanges / 50 + 1) == 0)
      heapLate = std::max(heapLate, HeapInUse());
    if (i % 5000 == 0) CheckAllValues();
  }
  CheckAllValues();

  std::printf(
      "[ figures  ] %s: %ld exchanges, %ld faults injected, %ld repeats, %ld "
      "final failures, %ld queued requests dropped, %ld values checked, heap "
      "%ld bytes early, %ld late\n",
      GetParam().name, exchanges, faults_, retries_, finalFailures_, dropped_,
      valuesChecked_, heapEarly, heapLate);
  EXPECT_GT(finalFailures_, 0);
  EXPECT_GT(dropped_, 0);
  // Everything the loop keeps is bounded: the lists, the cache keys in use.
  EXPECT_LE(heapLate, heapEarly + 256 * 1024 + heapEarly / 20);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Soak,
    ::testing::Values(SoakCase{"AsciiSingleStation", false, false, 2},
                      SoakCase{"AsciiMultiStation", false, true, 1},
                      SoakCase{"BinarySingleStation", true, false, 0},
                      SoakCase{"BinaryMultiStation", true, true, 2}),
    [](const ::testing::TestParamInfo<SoakCase>& p) {
      return std::string(p.param.name);
    });

}  // namespace
