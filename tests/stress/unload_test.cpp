// Unloading the library with every list full and a frame in flight frees all
// of it. The host's strings and byte arrays are shared with the driver's
// copies, so once the library is gone they must be the host's alone again;
// under valgrind or LeakSanitizer anything the driver kept shows as lost.
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace {

constexpr int kOwnTag = 7;

struct HostData {
  QString name = QString::number(123456).prepend("var-");
  QString addressText = QString::number(30);
  QByteArray payload = QByteArray(8, '\x41');
};

void FillFromThreads(ZumikLibrary& lib, const HostData& host) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&lib, &host, t] {
      for (int i = 0; i < 300; ++i) {
        VarInfo once =
            Request().Station(1 + t).Start(30).Tag(kOwnTag).Ids(t, i).Make();
        once.name = host.name;
        once.addressText = host.addressText;
        lib.AddListOnceReadVar(&once, ZUMIK_LIST_QUEUE);
        VarInfo write = Request()
                            .Station(1 + t)
                            .Start(1000 + i)
                            .Count(4)
                            .Tag(kOwnTag)
                            .Ids(t, i)
                            .Kind(ZUMIK_KIND_WRITE)
                            .Make();
        write.name = host.name;
        write.addressText = host.addressText;
        write.payload = host.payload;
        lib.AddListWriteVar(&write, ZUMIK_LIST_QUEUE);
        QString at = QString::number(i);
        QByteArray data;
        lib.GetRegisterData(nullptr, 0, &at, 1 + t, &data, 4);  // cache entries
      }
    });
  for (std::thread& t : threads) t.join();
}

TEST(Unload, WithWorkPendingFreesEverything) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    HostData host;
    ZumikLibrary lib;
    ASSERT_EQ(lib.Load(), "");
    ComInfo info{};
    info.maxRegisters = 4;
    info.retryLimit = 3;
    info.multiStation = 1;
    info.binaryProtocol = round % 2;
    info.ownTag = kOwnTag;
    info.writeMode = ZUMIK_WRITE_MODE_DEVICE;
    lib.SetComInfo(&info);
    LocalRegister local{};
    lib.FlashLocalRegister(0, &local, 0);

    QList<VarDesc> descs;
    for (int s = 1; s <= 20; ++s) {
      VarDesc d{};
      d.station = static_cast<unsigned char>(s);
      d.addressText = host.addressText;
      d.name = host.name;
      d.count = 10;
      descs.append(d);
    }
    EXPECT_EQ(lib.ReCreatReadVarList(&descs), 60);
    descs.clear();
    FillFromThreads(lib, host);
    if (round >= 2) {
      // A frame in flight that has been answered badly and waits for its
      // repeat.
      ASSERT_NE(lib.ComCommunication(), nullptr);
      EXPECT_EQ(lib.DataCom(nullptr, 0)->resultCode, ZUMIK_RESULT_RETRY);
    }
    ASSERT_NE(lib.ComCommunication(), nullptr);
    EXPECT_FALSE(host.payload.isDetached()) << "the driver holds no copy";
    EXPECT_FALSE(host.name.isDetached());

    ASSERT_TRUE(lib.Unload());
    EXPECT_TRUE(host.payload.isDetached()) << "a queued write was not freed";
    EXPECT_TRUE(host.name.isDetached()) << "a request was not freed";
    EXPECT_TRUE(host.addressText.isDetached()) << "a request was not freed";
  }
}

}  // namespace
