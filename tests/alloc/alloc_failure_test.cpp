// Memory that runs out at any one allocation of an export's work: no
// exception reaches the host, and the driver is left either as it was before
// the call or as the call would have left it, never in between. The process
// replaces operator new so that the n-th allocation of a call fails, for
// every n until the call gets through untouched.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

// Allocations left before one fails, counted only while armed (inside the
// library calls under test); 0: none fails.
std::atomic<long> allocationsLeft{0};
std::atomic<bool> armed{false};
std::atomic<bool> failed{false};

void* Allocate(std::size_t size) {
  long left = armed.load() ? allocationsLeft.load() : 0;
  while (left > 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    failed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Every form of the global operators, so that each block is freed by the
// allocator that gave it.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
  return operator new(size, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

// A library call whose allocations count.
template <typename Call>
auto Armed(Call call) -> decltype(call()) {
  struct Disarm {
    ~Disarm() { armed = false; }
  } disarm;
  armed = true;
  return call();
}

// What a host sees of the driver's state: the requests it serves until it
// has nothing more, answered by the instrument model, and (with values) the
// values read back after.
std::string Served(ZumikLibrary& lib, bool values = true) {
  InstrumentModel model;
  std::string out;
  for (int i = 0; i < 24; ++i) {
    const ComFrame* f = lib.ComCommunication();
    if (f == nullptr) break;
    const VarInfo& r = f->request;
    out += std::to_string(r.kind) + ":" + std::to_string(r.station) + ":" +
           std::to_string(r.start) + ":" + std::to_string(r.count) + ":" +
           ToHex(r.payload) + " ";
    QByteArray answer = model.Answer(f->frame);
    out += std::to_string(lib.DataCom(&answer, answer.size())->resultCode);
    out += "; ";
  }
  if (!values) return out;
  QString at("0");
  QByteArray stored;
  lib.GetRegisterData(nullptr, 0, &at, 2, &stored, 64);
  return out + "values " + ToHex(stored);
}

class AllocFailure : public HostTest {
 protected:
  // The state every attempt starts from.
  virtual void Prepare() {
    info.multiStation = 1;
    info.maxRegisters = 2;
    info.binaryProtocol = 1;
    Register();
    VarInfo w = Request()
                    .Station(2)
                    .Start(2)
                    .Tag(kOwnTag)
                    .Ids(1)
                    .Kind(ZUMIK_KIND_WRITE)
                    .Make();
    w.payload = SingleBytes(7.5f);
    lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);  // the write next out
    w.start = 12;  // waits behind it; the call below replaces it
    lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
    VarInfo r = Request().Station(2).Start(20).Tag(kOwnTag).Ids(3, 4).Make();
    lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
  }

  // Every n from the first allocation on until the call makes no use of
  // the n-th: the call must not throw, and what the host sees after must be
  // what it sees with no call or after a call that went through. values:
  // whether the stored values count too.
  void Sweep(const std::function<void(ZumikLibrary&)>& call,
             bool values = true) {
    Reload();
    Prepare();
    const std::string untouched = Served(lib, values);
    Reload();
    Prepare();
    call(lib);
    const std::string done = Served(lib, values);
    int failures = 0;
    for (long n = 1; n < 100000; ++n) {
      Reload();
      Prepare();
      failed = false;
      allocationsLeft = n;
      EXPECT_NO_THROW(call(lib)) << "allocation " << n;
      allocationsLeft = 0;
      if (!failed) break;  // the call needs fewer than n allocations
      ++failures;
      const std::string seen = Served(lib, values);
      EXPECT_TRUE(seen == untouched || seen == done)
          << "allocation " << n << " left " << seen << "\nbefore: " << untouched
          << "\nafter: " << done;
    }
    EXPECT_GT(failures, 0) << "no allocation of the call was made to fail";
    std::printf("allocations of the call made to fail in turn: %d\n", failures);
  }

  void SetUp() override {
    HostTest::SetUp();
    // A runner that puts its own operator new in place (valgrind) leaves
    // nothing to make fail here.
    allocationsLeft = 1;
    failed = false;
    try {
      // A call, not a new-expression, which may be elided.
      Armed([] { ::operator delete(::operator new(16)); });
    } catch (const std::bad_alloc&) {
    }
    allocationsLeft = 0;
    if (!failed)
      GTEST_SKIP() << "operator new is not this program's in this run";
  }
};

TEST_F(AllocFailure, SetRegisterDataQueuesAllPiecesOrNone) {
  Sweep([](ZumikLibrary& host) {
    QString at("10");
    QByteArray data = SingleBytes(1.5f) + SingleBytes(2.5f) + SingleBytes(3.5f);
    Armed([&] { host.SetRegisterData(nullptr, 0, &at, 2, &data, 6, 5, 6); });
  });
}

TEST_F(AllocFailure, OneShotReadQueuesAllPiecesOrNone) {
  Sweep([](ZumikLibrary& host) {
    VarInfo r =
        Request().Station(2).Count(6).Tag(HostTest::kOwnTag).Ids(8, 9).Make();
    Armed([&] { host.AddListOnceReadVar(&r, ZUMIK_LIST_QUEUE); });
  });
}

TEST_F(AllocFailure, RebuildKeepsAWholeList) {
  Sweep([](ZumikLibrary& host) {
    QList<VarDesc> descs;
    for (int i = 0; i < 4; ++i) descs.append(MakeDesc(2 + i % 2, 4 * i, 4));
    Armed([&] { host.ReCreatReadVarList(&descs); });
  });
}

// The frame of the write next out is built: it goes out whole or not yet.
// (The value its write-through would store may be missing after a failure:
// only the frames are compared.)
TEST_F(AllocFailure, FrameIsQueuedOrNot) {
  Sweep([](ZumikLibrary& host) { Armed([&] { host.ComCommunication(); }); },
        false);
}

// The one-shot read's frame is in flight when the armed call starts.
class AllocFailureInFlight : public AllocFailure {
 protected:
  void Prepare() override {
    AllocFailure::Prepare();
    InstrumentModel model;
    for (int i = 0; i < 2; ++i) {  // the two writes
      QByteArray ack = model.Answer(lib.ComCommunication()->frame);
      lib.DataCom(&ack, ack.size());
    }
    ASSERT_NE(lib.ComCommunication(), nullptr);
  }
};

// The one-shot read's answer, whose value goes into a new cache entry: the
// exchange is done, or the frame goes out again.
TEST_F(AllocFailureInFlight, AnswerIsStoredOrRepeated) {
  Sweep([](ZumikLibrary& host) {
    InstrumentModel model;
    QByteArray answer = model.Answer(host.ComCommunication()->frame);
    const int code =
        Armed([&] { return host.DataCom(&answer, answer.size())->resultCode; });
    EXPECT_TRUE(code == ZUMIK_RESULT_DONE || code == ZUMIK_RESULT_RETRY);
  });
}

TEST_F(AllocFailure, RegisterReadDeliversAllOrNothing) {
  for (long n = 1; n < 1000; ++n) {
    Reload();
    Prepare();
    QString at("30");
    QByteArray data;
    failed = false;
    allocationsLeft = n;
    int read = -1;
    EXPECT_NO_THROW(read = Armed([&] {
                      return lib.GetRegisterData(nullptr, 0, &at, 2, &data, 20);
                    }));
    allocationsLeft = 0;
    EXPECT_EQ(data.size(), read == 1 ? 40 : 0) << "allocation " << n;
    if (!failed) break;
  }
}

}  // namespace
