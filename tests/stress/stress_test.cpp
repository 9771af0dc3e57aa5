// Host threads queue one-shot reads and writes, read values back and rebuild
// the cyclic list while the cycle thread runs the exchange loop against an
// instrument model. At the end: the queues never passed their limit, no own
// one-shot read was reported twice and none was lost, and every value read
// back is one that was written or answered, never a mix of two.
//
// ZUMIK_STRESS_SECONDS sets the run time of each case (2 s by default),
// ZUMIK_STRESS_WATCHDOG_SECONDS how long a thread may make no progress before
// the run is taken for a deadlock (20 s by default).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host_fixture.h"
#include "instrument_model.h"

namespace {

using Clock = std::chrono::steady_clock;

double EnvSeconds(const char* name, double fallback) {
  const char* text = std::getenv(name);
  const double value = text != nullptr ? std::atof(text) : 0.0;
  return value > 0.0 ? value : fallback;
}

constexpr int kQueueLimit = 1024;
constexpr int kStations = 3;     // stations 1 to 3 in multi-station mode
constexpr int kParameters = 46;  // the mnemonic indices ASCII frames name
constexpr int kMaxRegisters = 64;
constexpr int kBinaryAddresses = 200;
constexpr int kOnceReaders = 2;
constexpr int kWriters = 2;
constexpr int kValueReaders = 2;

// The values writers use. ASCII: numbers with one decimal whose single, sent
// as a write frame (truncated to one decimal) and read back from a poll
// answer, is the same single again. Binary: 4-byte patterns whose low half
// is a function of the high half, so that a value put together from two
// writes shows.
std::vector<float> AsciiValues() {
  std::vector<float> out;
  for (int j = 13; j < 10000 && out.size() < 200; j += 47) {
    // What the decimal parser yields, as four bytes hold it: stored, so
    // that no excess precision of the x87 (i386) is left in it.
    volatile float stored = float(j) / 10.0f;
    const float f = stored;
    if (int(double(f) * 10) == j) out.push_back(f);
  }
  return out;
}

std::uint16_t TagOf(std::uint16_t id) {
  return std::uint16_t((id * 40503u) ^ 0x5A5Au);
}
std::uint32_t TaggedPattern(std::uint16_t id) {
  return std::uint32_t(id) << 16 | TagOf(id);
}
bool IsTaggedPattern(std::uint32_t w) {
  return w == 0 ||
         (w >> 16 != 0 && (w & 0xFFFF) == TagOf(std::uint16_t(w >> 16)));
}

std::uint32_t Word(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;  // the payload's byte order: least significant first
}

QByteArray Payload(const std::vector<std::uint32_t>& words) {
  QByteArray out;
  for (std::uint32_t w : words)
    out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// What the callbacks saw; the callbacks are plain functions of the host.
struct Reports {
  std::mutex mutex;
  std::map<std::pair<int, int>, int> onceReads;  // (hostWord0, hostWord1)
  std::atomic<long> notices{0};
};
Reports* reports = nullptr;

void OnOnceRead(int, int hostWord0, int hostWord1, int) {
  std::lock_guard<std::mutex> lock(reports->mutex);
  ++reports->onceReads[{hostWord0, hostWord1}];
}
void OnNotice(QList<VarInfo>*, int, int) { ++reports->notices; }

// One own one-shot read as its reader queued it.
struct Submitted {
  int hostWord0;
  int hostWord1;
  int station;
  long failuresBefore;  // final failures that could drop it, before queueing
  bool maybeRefused;    // the queue was at its limit: it may not be there
};

struct StressCase {
  const char* name;
  bool binary;
  bool multi;
};

// Named in test output by its name (the struct has padding bytes).
void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class Stress : public HostTest,
               public ::testing::WithParamInterface<StressCase> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    reports = &reports_;
    lib.RegistCallBackFuncIntf(&OnOnceRead, &OnNotice);
    info.maxRegisters = kMaxRegisters;
    info.retryLimit = 1;
    info.binaryProtocol = GetParam().binary ? 1 : 0;
    info.multiStation = GetParam().multi ? 1 : 0;
    Register();
    asciiValues_ = AsciiValues();
    for (float f : asciiValues_) {
      std::uint32_t w;
      std::memcpy(&w, &f, 4);
      legalAscii_.insert(w);
    }
    legalAscii_.insert(0);
    for (int s = 0; s <= kStations; ++s)
      for (int p = 0; p < kParameters; ++p)
        model_.SetParameter(
            s, p, asciiValues_[size_t(s * 7 + p) % asciiValues_.size()]);
    BuildCyclicList();
  }

  void TearDown() override {
    reports = nullptr;
    HostTest::TearDown();
  }

  // shift moves every variable, so that a rebuild changes the list.
  void BuildCyclicList(int shift = 0) {
    QList<VarDesc> descs;
    for (int s = 1; s <= (GetParam().multi ? kStations : 1); ++s)
      for (int a : {0, 20, 100, 180}) {
        if (!GetParam().binary && a + shift >= kParameters) continue;
        VarDesc d{};
        d.station = static_cast<unsigned char>(s);
        d.addressText = QString::number(a + shift);
        d.count = 8;
        descs.append(d);
      }
    lib.ReCreatReadVarList(&descs);
  }

  int Station(std::mt19937& rng) const {
    return GetParam().multi ? 1 + int(rng() % kStations) : int(info.stationNo);
  }
  int Address(std::mt19937& rng) const {
    return int(rng() % (GetParam().binary ? kBinaryAddresses : kParameters));
  }
  int FailureIndex(int station) const {
    return GetParam().multi && station >= 0 && station <= kStations ? station
                                                                    : 0;
  }
  bool Legal(std::uint32_t w) const {
    return GetParam().binary ? IsTaggedPattern(w) : legalAscii_.count(w) != 0;
  }
  void NoteQueueSize(int size) {
    int seen = maxQueue_.load();
    while (size > seen && !maxQueue_.compare_exchange_weak(seen, size)) {
    }
  }

  void RunCycle(std::atomic<long>& beat);
  void RunOnceReader(int index, std::atomic<long>& beat,
                     std::vector<Submitted>& out);
  void RunWriter(int index, std::atomic<long>& beat);
  void RunValueReader(int index, std::atomic<long>& beat);
  void RunRebuilder(std::atomic<long>& beat);
  std::vector<Submitted> Run();

  Reports reports_;
  InstrumentModel model_;
  std::vector<float> asciiValues_;
  std::unordered_set<std::uint32_t> legalAscii_;
  std::atomic<bool> stopHosts_{false};
  std::atomic<bool> stopCycle_{false};
  std::atomic<bool> faults_{true};
  std::atomic<long> failures_[kStations + 1] = {};
  std::atomic<int> maxQueue_{0};
  std::atomic<long> exchanges_{0};
  std::atomic<long> faultsInjected_{0};
  std::atomic<long> valuesChecked_{0};
  std::atomic<long> illegalValues_{0};
  std::atomic<long> badCodes_{0};
  std::atomic<long> writesQueued_{0};
};

void Stress::RunCycle(std::atomic<long>& beat) {
  std::mt19937 rng(1);
  const Fault kinds[] = {Fault::kCorrupt, Fault::kNoAnswer, Fault::kShort,
                         Fault::kLong};
  while (!stopCycle_) {
    ++beat;
    ComFrame* frame = lib.ComCommunication();
    if (frame == nullptr) {
      std::this_thread::yield();
      continue;
    }
    Fault fault = Fault::kNone;
    if (faults_ && rng() % 1000 == 0) {
      fault = kinds[rng() % 4];
      ++faultsInjected_;
    }
    QByteArray answer = model_.Answer(frame->frame, fault);
    const VarInfo* result = lib.DataCom(&answer, answer.size());
    const int code = result->resultCode;
    if (fault == Fault::kNone && ZumikResultIsFailure(code)) ++badCodes_;
    if (ZumikResultIsFailure(code)) ++failures_[FailureIndex(result->station)];
    ++exchanges_;
  }
}

void Stress::RunOnceReader(int index, std::atomic<long>& beat,
                           std::vector<Submitted>& out) {
  std::mt19937 rng(100 + unsigned(index));
  for (int seq = 1; !stopHosts_; ++seq) {
    ++beat;
    const bool own = rng() % 8 != 0;
    const int count =
        GetParam().binary && rng() % 4 == 0 ? 2 * kMaxRegisters + 6 : 2;
    // Own reads use hostWord0 1 and 2, foreign ones 100 and up: a report of
    // a foreign read shows as an unknown pair.
    VarInfo v = Request()
                    .Station(Station(rng))
                    .Start(Address(rng))
                    .Count(count)
                    .Tag(own ? kOwnTag : kOwnTag + 1)
                    .Ids(own ? index + 1 : 100 + index, seq)
                    .Make();
    if (!own && rng() % 2 == 0)
      v.aux1 = ZUMIK_AUX1_DECODE;  // decoded into the cache too
    const long before = failures_[FailureIndex(v.station)].load();
    const int size = lib.AddListOnceReadVar(&v, ZUMIK_LIST_QUEUE);
    NoteQueueSize(size);
    if (own)
      out.push_back(
          {v.hostWord0, v.hostWord1, v.station, before, size >= kQueueLimit});
    // Keep the queue mostly below its limit, so that most reads are
    // checked strictly; the writers keep their queue at the limit.
    if (size > 3 * kQueueLimit / 4)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Stress::RunWriter(int index, std::atomic<long>& beat) {
  std::mt19937 rng(200 + unsigned(index));
  std::uint16_t nextId = std::uint16_t(1 + index * 30000);
  QString name("stress");
  while (!stopHosts_) {
    ++beat;
    const int registers = 2 * (1 + int(rng() % 25));
    std::vector<std::uint32_t> words;
    for (int i = 0; i < registers / 2; ++i) {
      if (GetParam().binary) {
        words.push_back(TaggedPattern(nextId++));
        if (nextId == 0) nextId = 1;
      } else {
        float f = asciiValues_[rng() % asciiValues_.size()];
        std::uint32_t w;
        std::memcpy(&w, &f, 4);
        words.push_back(w);
      }
    }
    const int station = Station(rng);
    const int start = Address(rng);
    int size;
    if (rng() % 2 == 0) {
      QString text = QString::number(start);
      QByteArray data = Payload(words);
      size = lib.SetRegisterData(&name, 0, &text, station, &data, registers,
                                 index, 0);
    } else {
      VarInfo w = Request()
                      .Station(station)
                      .Start(start)
                      .Count(registers)
                      .Tag(kOwnTag)
                      .Ids(index)
                      .Kind(ZUMIK_KIND_WRITE)
                      .Make();
      w.payload = Payload(words);
      size = lib.AddListWriteVar(&w, ZUMIK_LIST_QUEUE);
    }
    NoteQueueSize(size);
    ++writesQueued_;
  }
}

void Stress::RunValueReader(int index, std::atomic<long>& beat) {
  std::mt19937 rng(300 + unsigned(index));
  QString name;
  while (!stopHosts_) {
    ++beat;
    const int registers = 2 * (1 + int(rng() % 8));
    QString text = QString::number(Address(rng));
    QByteArray data;
    lib.GetRegisterData(&name, 0, &text, Station(rng), &data, registers);
    if (data.size() != 2 * registers) {
      ++illegalValues_;
      continue;
    }
    for (int i = 0; i < registers / 2; ++i) {
      if (!Legal(Word(data.constData() + 4 * i))) ++illegalValues_;
      ++valuesChecked_;
    }
  }
}

// The host rebuilds the cyclic list now and then from a thread of its own.
void Stress::RunRebuilder(std::atomic<long>& beat) {
  for (int round = 0; !stopHosts_; ++round) {
    ++beat;
    BuildCyclicList(2 * (round % 3));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::vector<Submitted> Stress::Run() {
  const double seconds = EnvSeconds("ZUMIK_STRESS_SECONDS", 2.0);
  const double watchdog = EnvSeconds("ZUMIK_STRESS_WATCHDOG_SECONDS", 20.0);
  constexpr int threads = 2 + kOnceReaders + kWriters + kValueReaders;
  std::vector<std::atomic<long>> beats(static_cast<size_t>(threads));
  std::vector<std::vector<Submitted>> submitted(kOnceReaders);
  std::atomic<bool> done{false};

  // A thread whose heartbeat stands still that long is stuck on a lock.
  std::thread dog([&] {
    std::vector<long> last(size_t(threads), -1);
    std::vector<Clock::time_point> since(size_t(threads), Clock::now());
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int t = 0; t < threads; ++t) {
        const long beat = beats[size_t(t)].load();
        if (beat != last[size_t(t)]) {
          last[size_t(t)] = beat;
          since[size_t(t)] = Clock::now();
        } else if (!done && Clock::now() - since[size_t(t)] >
                                std::chrono::duration<double>(watchdog)) {
          std::fprintf(stderr,
                       "thread %d made no progress for %.0f s: deadlock\n", t,
                       watchdog);
          std::_Exit(3);
        }
      }
    }
  });

  std::vector<std::thread> hosts;
  std::thread cycle([&] { RunCycle(beats[0]); });
  for (int i = 0; i < kOnceReaders; ++i)
    hosts.emplace_back([&, i] {
      RunOnceReader(i, beats[size_t(1 + i)], submitted[size_t(i)]);
    });
  for (int i = 0; i < kWriters; ++i)
    hosts.emplace_back(
        [&, i] { RunWriter(i, beats[size_t(1 + kOnceReaders + i)]); });
  for (int i = 0; i < kValueReaders; ++i)
    hosts.emplace_back([&, i] {
      RunValueReader(i, beats[size_t(1 + kOnceReaders + kWriters + i)]);
    });
  hosts.emplace_back([&] { RunRebuilder(beats[size_t(threads - 1)]); });

  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stopHosts_ = true;
  for (std::thread& t : hosts) t.join();
  // Idle threads are no longer watched; the cycle thread drains the queues
  // without faults.
  for (int t = 1; t < threads; ++t) beats[size_t(t)] = -2;
  faults_ = false;
  std::vector<Submitted> all;
  for (const std::vector<Submitted>& s : submitted)
    all.insert(all.end(), s.begin(), s.end());
  const long target = exchanges_ + 40 * kQueueLimit;
  while (exchanges_ < target)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stopCycle_ = true;
  cycle.join();
  done = true;
  dog.join();
  return all;
}

TEST_P(Stress, HostThreadsAgainstTheExchangeLoop) {
  const std::vector<Submitted> submitted = Run();

  std::map<std::pair<int, int>, int> seen = reports_.onceReads;
  long refused = 0, cleared = 0, lost = 0, twice = 0;
  for (const Submitted& s : submitted) {
    auto it = seen.find({s.hostWord0, s.hostWord1});
    const int times = it == seen.end() ? 0 : it->second;
    if (it != seen.end()) seen.erase(it);
    if (times > 1) ++twice;
    if (times != 0) continue;
    // Unreported is right only when the queue may have refused it, or a
    // final failure since it was queued may have cleared it.
    if (s.maybeRefused) {
      ++refused;
    } else if (failures_[FailureIndex(s.station)] > s.failuresBefore) {
      ++cleared;
    } else if (++lost <= 5) {
      ADD_FAILURE() << "one-shot read " << s.hostWord0 << "/" << s.hostWord1
                    << " for station " << s.station << " was never reported";
    }
  }
  const long unknown = long(seen.size());  // foreign, or never queued

  std::printf(
      "[ figures  ] %s: %ld exchanges, %ld faults injected, %zu own one-shot "
      "reads (%ld maybe refused by a full queue, %ld maybe cleared by a final "
      "failure), %ld writes, %ld values checked, largest queue %d\n",
      GetParam().name, exchanges_.load(), faultsInjected_.load(),
      submitted.size(), refused, cleared, writesQueued_.load(),
      valuesChecked_.load(), maxQueue_.load());
  EXPECT_GT(exchanges_.load(), 0);
  EXPECT_GT(valuesChecked_.load(), 0);
  EXPECT_FALSE(submitted.empty());
  EXPECT_LE(maxQueue_.load(), kQueueLimit);
  EXPECT_EQ(twice, 0) << "own one-shot reads reported more than once";
  EXPECT_EQ(lost, 0) << "of " << submitted.size() - size_t(refused + cleared)
                     << " checked strictly";
  EXPECT_EQ(unknown, 0) << "reports of reads that were not own reads";
  EXPECT_EQ(illegalValues_.load(), 0)
      << "values read back that nobody wrote or answered";
  EXPECT_EQ(badCodes_.load(), 0) << "final failures without a fault";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Stress,
    ::testing::Values(StressCase{"AsciiSingleStation", false, false},
                      StressCase{"AsciiMultiStation", false, true},
                      StressCase{"BinarySingleStation", true, false},
                      StressCase{"BinaryMultiStation", true, true}),
    [](const ::testing::TestParamInfo<StressCase>& p) {
      return std::string(p.param.name);
    });

}  // namespace
