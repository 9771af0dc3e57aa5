#include "transmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using sim::Clock;
using sim::Piece;
using std::chrono::milliseconds;

// A line that keeps what is written to it, taking at most `room` bytes
// until the test reads them.
class RecordingPort : public serial::Port {
 public:
  std::string line;
  std::size_t room = 1 << 20;

  const std::string& name() const override { return name_; }
  std::string settingsText() const override { return ""; }
  bool Open(std::string*) override { return true; }
  void Close() override {}
  bool isOpen() const override { return true; }
  serial::PortResult Flush() override { return serial::PortResult(); }
  serial::PortResult Write(const std::string& bytes,
                           serial::Deadline) override {
    serial::PortResult r;
    r.bytes = std::min(bytes.size(), room - line.size());
    if (r.bytes < bytes.size()) r.status = serial::PortStatus::kTimeout;
    line += bytes.substr(0, r.bytes);
    return r;
  }
  serial::PortResult Read(char*, std::size_t, serial::Deadline) override {
    return serial::PortResult();
  }
  const std::vector<std::string>& warnings() const override { return none_; }
  const std::vector<std::string>& notes() const override { return none_; }
  int lockHandle() const override { return -1; }

 private:
  std::string name_ = "recording";
  std::vector<std::string> none_;
};

// The test reads what is on the line after each Pump at times of its own
// choosing.
class TransmitterTest : public testing::Test {
 protected:
  // Pumps at t0 + ms and returns the bytes written since the last call.
  std::string At(sim::Transmitter& tx, int ms) {
    EXPECT_TRUE(tx.Pump(t0_ + milliseconds(ms)));
    std::string got;
    got.swap(port_.line);
    return got;
  }

  RecordingPort port_;
  const Clock::time_point t0_ = Clock::now();
};

TEST_F(TransmitterTest, LateAnswerHoldsBackTheNextOne) {
  sim::Transmitter tx(port_, 0, nullptr);
  tx.Queue(1, {Piece{300, "late"}}, t0_);
  EXPECT_EQ(At(tx, 0), "");
  tx.Queue(2, {Piece{0, "next"}}, t0_ + milliseconds(100));
  EXPECT_EQ(At(tx, 100), "");
  EXPECT_EQ(At(tx, 299), "");
  EXPECT_EQ(tx.NextDue(), t0_ + milliseconds(300));
  EXPECT_EQ(At(tx, 300), "latenext");
  EXPECT_EQ(tx.NextDue(), Clock::time_point::max());
}

TEST_F(TransmitterTest, SplitPiecesKeepTheirGaps) {
  sim::Transmitter tx(port_, 0, nullptr);
  tx.Queue(1, {Piece{0, "ab"}, Piece{20, "cd"}, Piece{20, "e"}}, t0_);
  EXPECT_EQ(At(tx, 0), "ab");
  EXPECT_EQ(At(tx, 19), "");
  EXPECT_EQ(At(tx, 20), "cd");
  EXPECT_EQ(At(tx, 39), "");
  EXPECT_EQ(At(tx, 40), "e");
}

// At 1000 baud a byte takes 10 ms on the line.
TEST_F(TransmitterTest, PacedBytesLeaveOneBitTimeApart) {
  sim::Transmitter tx(port_, 1000, nullptr);
  tx.Queue(1, {Piece{0, "0123456789"}}, t0_);
  tx.Queue(2, {Piece{0, "X"}}, t0_);
  EXPECT_EQ(At(tx, 0), "0");
  EXPECT_EQ(At(tx, 9), "");
  EXPECT_EQ(At(tx, 10), "1");
  EXPECT_EQ(At(tx, 95), "23456789");
  // The next answer waits for the last byte of this one to leave.
  EXPECT_EQ(At(tx, 99), "");
  EXPECT_EQ(At(tx, 100), "X");
}

// A line that takes only part of an answer holds the rest back until it
// takes more, and the answers keep their order.
TEST_F(TransmitterTest, ALineThatTakesNoMoreHoldsTheRestBack) {
  sim::Transmitter tx(port_, 0, nullptr);
  port_.room = 3;
  tx.Queue(1, {Piece{0, "answer"}}, t0_);
  tx.Queue(2, {Piece{0, "next"}}, t0_);
  EXPECT_EQ(At(tx, 0), "ans");
  EXPECT_TRUE(tx.Blocked());
  port_.room = 100;
  EXPECT_EQ(At(tx, 1), "wernext");
  EXPECT_FALSE(tx.Blocked());
}

// A peer that sends requests and never reads: the answers waiting stop at
// the limit, and the rest are dropped whole and counted; once the line
// takes bytes again, answers queue again.
TEST_F(TransmitterTest, AnswersToAPeerThatNeverReadsAreDroppedAtTheLimit) {
  sim::Transmitter tx(port_, 0, nullptr);
  port_.room = 0;
  const std::string answer(100, 'a');
  const std::size_t fit = sim::Transmitter::kQueueLimit / answer.size();
  for (std::size_t i = 0; i < fit + 50; ++i) {
    tx.Queue(i, {Piece{0, answer}}, t0_);
    At(tx, 0);
  }
  EXPECT_EQ(tx.dropped(), 50u);
  port_.room = 1 << 30;
  EXPECT_EQ(At(tx, 1).size(), fit * answer.size());
  tx.Queue(0, {Piece{0, "next"}}, t0_);
  EXPECT_EQ(At(tx, 2), "next");
  EXPECT_EQ(tx.dropped(), 50u);
}

}  // namespace
