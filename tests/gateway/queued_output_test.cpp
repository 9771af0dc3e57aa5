// An output behind the bounded queue: the loop's calls never wait for it,
// what does not fit is counted and told, and what it asks of the core comes
// back on the loop's thread.
#include "queued_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "log.h"

namespace gateway {
namespace {

// An output that stalls in its first event until released, as one whose
// broker has gone away would, and asks for a write when told of "sp".
class StallingOutput : public Output {
 public:
  bool Start(OutputHost& host, std::string*) override {
    host_ = &host;
    startThread = std::this_thread::get_id();
    return true;
  }
  void ValueChanged(const ValueRecord& r) override {
    std::unique_lock<std::mutex> lock(mutex);
    if (!entered) {
      entered = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    }
    names.push_back(r.name);
    threads.push_back(std::this_thread::get_id());
    if (r.name == "sp") {
      WriteRequest q;
      q.name = "sp";
      q.value = 40;
      q.reply = 5;
      lock.unlock();
      host_->Write(*this, q);
    }
  }
  void WriteDone(const WriteOutcome& w) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (w.by == this) replies.push_back(w.reply);
  }
  void Finish(bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false, finished = false;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  std::vector<std::uint64_t> replies;
  std::thread::id startThread;

 private:
  OutputHost* host_ = nullptr;
};

class RecordingHost : public OutputHost {
 public:
  void Write(Output& from, const WriteRequest& q) override {
    writer = &from;
    request = q;
    thread = std::this_thread::get_id();
  }
  void Read(Output&, const ReadRequest&) override {}
  void Settled(const WriteOutcome&, bool) override {}
  void Tell(const Output&, const OutputNotice& n) override {
    if (n.kind == OutputNotice::kQueueOverflow) overflow += n.count;
  }
  double Now() const override { return 0; }
  LogSummary& log() override { return log_; }

  Output* writer = nullptr;
  WriteRequest request;
  std::thread::id thread;
  long overflow = 0;

 private:
  LogSummary log_{&Log};
};

ValueRecord Named(const std::string& name) {
  ValueRecord r;
  r.name = name;
  return r;
}

template <typename Test>
bool WaitUntil(Test test) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!test()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(QueuedOutput, AStalledOutputCostsTheLoopNothingButItsOwnEvents) {
  auto owned = std::make_unique<StallingOutput>();
  StallingOutput& inner = *owned;
  QueuedOutput queued(std::move(owned), 4);
  RecordingHost host;
  std::string error;
  ASSERT_TRUE(queued.Start(host, &error));
  EXPECT_EQ(inner.startThread, std::this_thread::get_id());

  queued.ValueChanged(Named("first"));
  {
    std::unique_lock<std::mutex> lock(inner.mutex);
    ASSERT_TRUE(inner.changed.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return inner.entered; }));
  }
  // Stalled: four fit, five do not, and none of the calls waits.
  for (const char* name : {"a", "b", "c", "sp", "d", "e", "f", "g", "h"})
    queued.ValueChanged(Named(name));
  EXPECT_EQ(queued.dropped(), 5);
  queued.Poll(0);
  EXPECT_EQ(host.overflow, 5);
  queued.Poll(0);
  EXPECT_EQ(host.overflow, 5);  // told once

  {
    std::lock_guard<std::mutex> lock(inner.mutex);
    inner.released = true;
  }
  inner.changed.notify_all();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(inner.mutex);
    return inner.names.size() == 5;
  }));
  {
    std::lock_guard<std::mutex> lock(inner.mutex);
    EXPECT_EQ(inner.names,
              (std::vector<std::string>{"first", "a", "b", "c", "sp"}));
    EXPECT_NE(inner.threads[0], std::this_thread::get_id());
  }

  // The write comes to the core at the loop's next Poll, from the adapter;
  // its outcome goes back to the output that asked.
  EXPECT_EQ(host.writer, nullptr);
  queued.Poll(0);
  ASSERT_EQ(host.writer, &queued);
  EXPECT_EQ(host.thread, std::this_thread::get_id());
  EXPECT_EQ(host.request.reply, 5u);
  WriteOutcome w;
  w.by = &queued;
  w.reply = 5;
  queued.WriteDone(w);
  queued.Finish(false);
  EXPECT_TRUE(inner.finished);
  EXPECT_EQ(inner.replies, std::vector<std::uint64_t>{5});
}

// An output that keeps what it heard of exchanges and reads.
class ExchangeLog : public Output {
 public:
  void Exchanged(const ExchangeOutcome& x) override {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(std::string(x.sent) + "/" + std::string(x.answer));
    mine.push_back(x.by == this);
  }
  void ReadDone(const ReadOutcome& r) override {
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back(r.reply);
  }
  std::mutex mutex;
  std::vector<std::string> frames;
  std::vector<bool> mine;
  std::vector<std::uint64_t> replies;
};

// The frames of an exchange live as long as the loop's call: the queued
// copy keeps its own, and an exchange for the adapter's request is the
// wrapped output's. A read's outcome, which its asker waits for, is never
// dropped for a full queue.
TEST(QueuedOutput, ExchangesKeepTheirFramesAndReadOutcomesAreNeverDropped) {
  auto owned = std::make_unique<ExchangeLog>();
  ExchangeLog& inner = *owned;
  QueuedOutput queued(std::move(owned), 1);
  RecordingHost host;
  std::string error;
  ASSERT_TRUE(queued.Start(host, &error));
  for (int i = 0; i < 2; ++i) {
    std::string sent = "tx" + std::to_string(i), answer = "rx";
    ExchangeOutcome x;
    x.sent = sent;
    x.answer = answer;
    x.by = i == 0 ? &queued : nullptr;
    queued.Exchanged(x);
    sent.assign(64, '!');  // what the loop's call pointed to is gone
  }
  for (std::uint64_t reply : {1, 2, 3}) {
    ReadOutcome r;
    r.reply = reply;
    queued.ReadDone(r);
  }
  queued.Finish(false);
  std::lock_guard<std::mutex> lock(inner.mutex);
  ASSERT_FALSE(inner.frames.empty());
  EXPECT_EQ(inner.frames[0], "tx0/rx");
  EXPECT_TRUE(inner.mine[0]);
  EXPECT_EQ(inner.replies, (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace gateway
