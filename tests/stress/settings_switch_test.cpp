// The host may hand the driver another settings record, or take it away,
// while the exchange loop is stopped; its other threads may still be
// queueing requests and reading values then. Each of their calls must work
// on one whole record, the old or the new one (or refuse when there is
// none), and see what the host wrote into it before handing it over.
#include <atomic>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace {

constexpr int kQueueLimit = 1024;

class SettingsSwitch : public HostTest {
 protected:
  // Two records that differ in every setting the queueing exports read.
  void Fill(ComInfo& r, int station, int max, int multi) {
    r = ComInfo{};
    r.maxRegisters = max;
    r.stationNo = station;
    r.multiStation = multi;
    r.ownTag = kOwnTag;
    r.writeMode = ZUMIK_WRITE_MODE_DEVICE;
    r.binaryProtocol = 1;
  }
};

TEST_F(SettingsSwitch, WhileOtherThreadsQueueAndRead) {
  // Fresh records, each filled just before it is handed over and left
  // alone afterwards.
  std::vector<ComInfo> records(200000);
  Fill(records[0], 11, 2, 0);
  lib.SetComInfo(&records[0]);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, wrong{0};
  std::atomic<int> running{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t)
    hosts.emplace_back([&, t] {
      QString name("switch");
      for (int i = 0; !stop; ++i) {
        VarInfo once = Request()
                           .Station(5)
                           .Start(i % 40)
                           .Count(4)
                           .Tag(kOwnTag)
                           .Ids(t, i)
                           .Make();
        const int queued = lib.AddListOnceReadVar(&once, ZUMIK_LIST_QUEUE);
        // The multi-station record keeps the request's station 5, the
        // single-station one puts its own 11 there; 22, the other record's
        // station number, means one call read from two records.
        if (once.station != 5 && once.station != 11) ++wrong;
        QString at = QString::number(i % 40);
        QByteArray data = SingleBytes(float(i));
        const int writes =
            lib.SetRegisterData(&name, 0, &at, 5, &data, 2, t, i);
        QByteArray out;
        const int read = lib.GetRegisterData(&name, 0, &at, 5, &out, 2);
        // Without a record a call refuses: 0, nothing queued, nothing read.
        if (queued > kQueueLimit || writes > kQueueLimit ||
            out.size() != (read == 1 ? 4 : 0))
          ++wrong;
        ++calls;
        if (i == 0) ++running;
      }
    });
  // On a busy machine the switching could be over before a host thread
  // is first scheduled: it starts once each has made its first calls.
  while (running < 3) std::this_thread::yield();
  for (size_t round = 1; round < records.size(); ++round) {
    ComInfo& next = records[round];
    if (round % 2 == 0)
      Fill(next, 11, 2, 0);
    else
      Fill(next, 22, 1, 1);
    // No record at all for a moment between any two.
    lib.SetComInfo(nullptr);
    lib.SetComInfo(&next);
    if (round % 64 == 0) std::this_thread::yield();
  }
  stop = true;
  for (std::thread& t : hosts) t.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  lib.SetComInfo(&info);
}

}  // namespace
