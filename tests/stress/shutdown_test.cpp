// A host stops the way the guide says: it hands the driver no record, stops
// its loop, and only then lets its records go; other threads may switch
// records at any time. Every call in flight, on the loop thread or any
// other, works to its end on the record it took at its start.
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace {

constexpr int kOwnTag = 7;

void Fill(ComInfo& r, int round) {
  r = ComInfo{};
  r.maxRegisters = 2;
  r.stationNo = 1;
  r.retryLimit = 1;
  r.multiStation = round % 2;
  r.binaryProtocol = round / 2 % 2;
  r.ownTag = kOwnTag;
  r.writeMode = ZUMIK_WRITE_MODE_DEVICE;
}

// Cyclic reads, one-shot reads and writes, so that every builder, the
// write-through and both decoders run.
void QueueWork(ZumikLibrary& lib, int round) {
  QList<VarDesc> descs;
  for (int s = 1; s <= 3; ++s) descs.append(MakeDesc(s, s % 3, 2));
  lib.ReCreatReadVarList(&descs);
  for (int i = 0; i < 20; ++i) {
    VarInfo once = Request()
                       .Station(1 + i % 3)
                       .Start(i % 3)
                       .Tag(kOwnTag)
                       .Ids(i, round)
                       .Make();
    lib.AddListOnceReadVar(&once, ZUMIK_LIST_QUEUE);
    QString at = QString::number(i % 3);
    QByteArray value = SingleBytes(float(i % 7));
    lib.SetRegisterData(nullptr, 0, &at, 1 + i % 3, &value, 2, i, round);
  }
}

// Runs exchanges, answered by the model or now and then not at all, until
// stopped; counts the exchanges that ended with a code.
void RunLoop(ZumikLibrary& lib, std::atomic<bool>& stop,
             std::atomic<long>& exchanges, std::atomic<long>& badCodes) {
  InstrumentModel model;
  unsigned n = 0;
  while (!stop.load()) {
    const ComFrame* f = lib.ComCommunication();
    if (f == nullptr) {
      std::this_thread::yield();
      continue;
    }
    QByteArray answer = ++n % 5 == 0 ? QByteArray() : model.Answer(f->frame);
    const int code = lib.DataCom(&answer, answer.size())->resultCode;
    if (!ZumikResultIsAccepted(code) && !ZumikResultIsRepeat(code) &&
        !ZumikResultIsFailure(code))
      ++badCodes;
    ++exchanges;
  }
}

TEST(Shutdown, NoRecordWhileTheLoopIsMidExchange) {
  std::mt19937 rng(20261230);
  long exchanges = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ZumikLibrary lib;
    ASSERT_EQ(lib.Load(), "");
    auto record = std::make_unique<ComInfo>();
    Fill(*record, round);
    LocalRegister local{};
    lib.SetComInfo(record.get());
    lib.FlashLocalRegister(0, &local, 0);
    lib.RegistCallBackFuncIntf(&CallbackLog::OnceRead, &CallbackLog::Notice);
    QueueWork(lib, round);

    std::atomic<bool> stop{false};
    std::atomic<long> done{0}, badCodes{0};
    std::thread loop(RunLoop, std::ref(lib), std::ref(stop), std::ref(done),
                     std::ref(badCodes));
    // Let the loop get going, then pull the record at some moment of an
    // exchange.
    while (done.load() < 3) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
    lib.SetComInfo(nullptr);
    stop = true;
    loop.join();
    record.reset();  // the host's record goes only now
    EXPECT_EQ(badCodes.load(), 0);
    exchanges += done.load();
    ASSERT_TRUE(lib.Unload());
  }
  EXPECT_GT(exchanges, 600);
}

TEST(Shutdown, RecordsSwitchedFromOtherThreadsWhileTheLoopRuns) {
  ZumikLibrary lib;
  ASSERT_EQ(lib.Load(), "");
  ComInfo records[2];
  Fill(records[0], 0);
  Fill(records[1], 3);  // the other station mode and frame family
  LocalRegister local{};
  lib.SetComInfo(&records[0]);
  lib.FlashLocalRegister(0, &local, 0);
  QueueWork(lib, 0);

  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, badCodes{0}, switches{0};
  std::thread loop(RunLoop, std::ref(lib), std::ref(stop), std::ref(done),
                   std::ref(badCodes));
  // One thread switches the record (two threads writing the same record
  // would race each other, not the driver); another queues work meanwhile.
  std::vector<std::thread> switchers;
  switchers.emplace_back([&] {
    for (int i = 0; !stop.load(); ++i) {
      lib.SetComInfo(i % 3 == 2 ? nullptr : &records[i % 2]);
      ++switches;
    }
  });
  switchers.emplace_back([&] {
    for (int i = 0; !stop.load(); ++i) {
      QueueWork(lib, i);
      std::this_thread::yield();
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end &&
         (done.load() < 2000 || switches.load() < 20000))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (std::thread& t : switchers) t.join();
  loop.join();
  EXPECT_EQ(badCodes.load(), 0);
  EXPECT_GT(done.load(), 0);
  EXPECT_GT(switches.load(), 0);
  lib.SetComInfo(nullptr);
  EXPECT_TRUE(lib.Unload());
}

}  // namespace
