// A hostile host's calls: counts, stations and request sizes at the ends of
// their ranges against every export that takes them. Each call must return
// within a time limit and grow the process by little, and the exchange loop
// running beside them must never wait long for ComCommunication.
//
// ZUMIK_TIME_LIMIT_SCALE multiplies the limits for slow runners (valgrind).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double TimeScale() {
  const char* text = std::getenv("ZUMIK_TIME_LIMIT_SCALE");
  const double v = text != nullptr ? std::atof(text) : 0.0;
  return v > 0.0 ? v : 1.0;
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs a call on its own thread and waits for it at most `limit`. A call
// that does not come back cannot be stopped: the run ends there.
int WithinLimit(const std::string& what, std::chrono::duration<double> limit,
                const std::function<int()>& call) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int result = 0;
  std::thread worker([&] {
    const int r = call();
    std::lock_guard<std::mutex> lock(m);
    result = r;
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  if (!cv.wait_for(lock, limit, [&] { return done; })) {
    std::fprintf(stderr, "%s did not return within %.1f s\n", what.c_str(),
                 limit.count());
    std::_Exit(1);
  }
  lock.unlock();
  worker.join();
  return result;
}

class ExtremeCalls : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    info.multiStation = 1;
    info.retryLimit = 1;
  }

  // The exchange loop against the model, recording its longest wait for a
  // frame.
  void StartLoop() {
    loop_ = std::thread([this] {
      InstrumentModel model;
      while (!stop_.load()) {
        const auto before = Clock::now();
        const ComFrame* f = lib.ComCommunication();
        const double waited =
            std::chrono::duration<double>(Clock::now() - before).count();
        if (waited > longestWait_.load()) longestWait_ = waited;
        if (f == nullptr) {
          std::this_thread::yield();
          continue;
        }
        QByteArray answer = model.Answer(f->frame);
        lib.DataCom(&answer, answer.size());
        ++exchanges_;
      }
    });
  }
  void StopLoop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  void TearDown() override {
    StopLoop();
    HostTest::TearDown();
  }

  std::thread loop_;
  std::atomic<bool> stop_{false};
  std::atomic<double> longestWait_{0.0};
  std::atomic<long> exchanges_{0};
};

struct ExtremeRow {
  const char* what;
  int binary;
  int maxRegisters;
  int count;
  int station;
  int once;     // what AddListOnceReadVar returns; -1: any queue size
  int write;    // what SetRegisterData returns; -1: any queue size
  int rebuilt;  // what the rebuild returns; -1: any list size
};

TEST_F(ExtremeCalls, EveryCallReturnsSoonAndSmall) {
  const std::chrono::duration<double> limit(1.0 * TimeScale());
  const long memoryLimitKb = 256 * 1024;
  // A cyclic list for the loop to serve meanwhile.
  QList<VarDesc> descs;
  for (int s = 1; s <= 4; ++s) descs.append(MakeDesc(s, 0, 2));
  info.maxRegisters = 2;
  Register();
  ASSERT_EQ(lib.ReCreatReadVarList(&descs), 4);
  const ComInfo base = info;  // the loop writes into info from here on
  StartLoop();

  const ExtremeRow rows[] = {
      {"count INT_MAX, max 1", 1, 1, INT_MAX, 1, 0, 0, 0},
      {"count 65536, max 1", 1, 1, 65536, 1, 0, 0, 0},
      {"count 0x3FFFFFFE, max INT_MAX", 1, INT_MAX, 0x3FFFFFFE, 1, 0, 0, 0},
      {"count 65535, max 1", 1, 1, 65535, 1, -1, -1, 65535},
      {"count 65535, max INT_MAX", 0, INT_MAX, 65535, 1, -1, -1, 1},
      // No piece at all: a one-shot read gives the queue's size as it is
      // (the loop empties it meanwhile), a device write is refused.
      {"count INT_MIN", 1, 1, INT_MIN, 1, -1, 0, 0},
      {"ascii count INT_MAX, max 2", 0, 2, INT_MAX, 1, 0, 0, 0},
      // The descriptor's station is a byte: the rebuild never sees 65537.
      {"station 65537", 1, 2, 2, 65537, 0, 0, 1},
  };
  // The loop reads the record without a lock: each row's settings go into a
  // record of their own, filled before it is handed over, and every record
  // stays alive until the loop has stopped.
  std::vector<std::unique_ptr<ComInfo>> records;
  auto handOver = [&](int binary, int maxRegisters) {
    records.push_back(std::make_unique<ComInfo>(base));
    records.back()->binaryProtocol = binary;
    records.back()->maxRegisters = maxRegisters;
    lib.SetComInfo(records.back().get());
  };
  for (const ExtremeRow& row : rows) {
    SCOPED_TRACE(row.what);
    handOver(row.binary, row.maxRegisters);
    const long before = PeakRssKb();
    QString name("x"), at("10");
    QByteArray data(64, '\x11');

    const int once =
        WithinLimit(std::string(row.what) + " AddListOnceReadVar", limit, [&] {
          VarInfo v = Request()
                          .Station(row.station)
                          .Start(10)
                          .Count(row.count)
                          .Tag(kOwnTag)
                          .Make();
          return lib.AddListOnceReadVar(&v, ZUMIK_LIST_QUEUE);
        });
    const int write =
        WithinLimit(std::string(row.what) + " SetRegisterData", limit, [&] {
          return lib.SetRegisterData(&name, 0, &at, row.station, &data,
                                     row.count, 1, 2);
        });
    const int read =
        WithinLimit(std::string(row.what) + " GetRegisterData", limit, [&] {
          QByteArray out;
          return lib.GetRegisterData(&name, 0, &at, row.station, &out,
                                     row.count);
        });
    const int rebuilt =
        WithinLimit(std::string(row.what) + " ReCreatReadVarList", limit, [&] {
          QList<VarDesc> one;
          one.append(MakeDesc(1, 10, row.count));
          return lib.ReCreatReadVarList(&one);
        });
    if (row.once >= 0) {
      EXPECT_EQ(once, row.once);
    }
    if (row.write >= 0) {
      EXPECT_EQ(write, row.write);
    }
    if (row.rebuilt >= 0) {
      EXPECT_EQ(rebuilt, row.rebuilt);
    }
    EXPECT_GE(once, 0);
    EXPECT_LE(once, 1024);
    EXPECT_GE(write, 0);
    EXPECT_LE(write, 1024);
    EXPECT_TRUE(read == 0 || read == 1);
    EXPECT_LT(PeakRssKb() - before, memoryLimitKb);
    handOver(0, 2);
    ASSERT_EQ(lib.ReCreatReadVarList(&descs), 4);  // the loop's list again
  }
  StopLoop();
  lib.SetComInfo(&info);
  EXPECT_GT(exchanges_.load(), 0);
  EXPECT_LT(longestWait_.load(), limit.count());
  std::printf("longest wait for ComCommunication: %.3f ms\n",
              1000.0 * longestWait_.load());
}

}  // namespace
