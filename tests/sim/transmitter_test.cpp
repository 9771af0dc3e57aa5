#include "transmitter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using sim::Clock;
using sim::Piece;
using std::chrono::milliseconds;

// The transmitter writes into a pipe; the test reads what is on the line
// after each Pump at times of its own choosing.
class TransmitterTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // Pumps at t0 + ms and returns the bytes written since the last call.
  std::string At(sim::Transmitter& tx, int ms) {
    EXPECT_TRUE(tx.Pump(t0_ + milliseconds(ms)));
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0)
      got.append(buffer, std::size_t(n));
    return got;
  }

  int fds_[2];
  const Clock::time_point t0_ = Clock::now();
};

TEST_F(TransmitterTest, LateAnswerHoldsBackTheNextOne) {
  sim::Transmitter tx(fds_[1], 0, nullptr);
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
  sim::Transmitter tx(fds_[1], 0, nullptr);
  tx.Queue(1, {Piece{0, "ab"}, Piece{20, "cd"}, Piece{20, "e"}}, t0_);
  EXPECT_EQ(At(tx, 0), "ab");
  EXPECT_EQ(At(tx, 19), "");
  EXPECT_EQ(At(tx, 20), "cd");
  EXPECT_EQ(At(tx, 39), "");
  EXPECT_EQ(At(tx, 40), "e");
}

// At 1000 baud a byte takes 10 ms on the line.
TEST_F(TransmitterTest, PacedBytesLeaveOneBitTimeApart) {
  sim::Transmitter tx(fds_[1], 1000, nullptr);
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

}  // namespace
