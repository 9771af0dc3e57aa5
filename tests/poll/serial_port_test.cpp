// The termios layer on a pseudo-terminal pair: settings, the controls a pty
// lacks, flushing, and how answers are collected.
#include "serial_port.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "pty_instrument.h"

namespace {

using zpoll::SerialPort;
using zpoll::SerialSettings;

// The monotonic clock does not jump when the system time is set, so differences are true
// durations.
double Seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void Sleep(int ms) { usleep(useconds_t(ms) * 1000); }

// A short write counts as a failure too, so a test never waits for bytes that were not sent.
bool Put(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// Members are destroyed in reverse order, so the port goes first, while the pty pair is still
// open.
class PollSerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    std::string error;
    ASSERT_TRUE(port.Open(pty.slavePath(), SerialSettings(), &error)) << error;
  }
  PtyPair pty;
  SerialPort port;
};

TEST(PollSerialPortSettings, CharacterFrameOfEachSetting) {
  struct Row {
    int dataBits;
    char parity;
    int stopBits;
    tcflag_t size;
    bool parityOn, odd, twoStops;
  } rows[] = {{8, 'N', 1, CS8, false, false, false},
              {7, 'E', 2, CS7, true, false, true},
              {8, 'O', 1, CS8, true, true, false},
              {5, 'N', 2, CS5, false, false, true}};
  for (const Row& row : rows) {
    SerialSettings s;
    s.dataBits = row.dataBits;
    s.parity = row.parity;
    s.stopBits = row.stopBits;
    // The structure starts with flags that have to be cleared, so the rows show that settings are
    // replaced and not just added. The leftover PARODD, for one, must vanish for parity N and E
    // and remain for O.
    termios t = termios();
    t.c_cflag = CRTSCTS | PARODD;  // left over from an earlier user
    t.c_lflag = ICANON | ECHO;
    ASSERT_TRUE(serial::ApplyLineSettings(s, &t));
    EXPECT_EQ(t.c_cflag & CSIZE, row.size) << row.dataBits;
    EXPECT_EQ((t.c_cflag & PARENB) != 0, row.parityOn) << row.parity;
    EXPECT_EQ((t.c_cflag & PARODD) != 0, row.odd) << row.parity;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.twoStops) << row.stopBits;
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_TRUE(t.c_cflag & CREAD);
  }
  SerialSettings odd;
  // A rate without a termios constant must be refused, not rounded to a near one.
  odd.baud = 12345;
  termios t = termios();
  EXPECT_FALSE(serial::ApplyLineSettings(odd, &t));
}

TEST(PollSerialPortOpen, SetsTheLineAndToleratesMissingControls) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialSettings s;
  s.baud = 19200;
  s.stopBits = 2;
  SerialPort port;
  std::string error;
  ASSERT_TRUE(port.Open(pty.slavePath(), s, &error)) << error;

  termios t;
  ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));  // a new pty echoes
  // A pty has no serial driver behind it: noted, not an error.
  const auto& missing = port.unavailable();
  EXPECT_NE(std::find(missing.begin(), missing.end(), "low latency"),
            missing.end());
}

TEST(PollSerialPortOpen, RefusesWhatIsNoSerialLine) {
  SerialPort port;
  std::string error;
  EXPECT_FALSE(port.Open("/nonexistent/tty", SerialSettings(), &error));
  EXPECT_NE(error.find("/nonexistent/tty"), std::string::npos);
  // /dev/null can be opened but is no terminal, so this gets past the open and fails at the next
  // check.
  EXPECT_FALSE(port.Open("/dev/null", SerialSettings(), &error));
  EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;

  PtyPair pty;
  SerialSettings odd;
  odd.baud = 12345;
  EXPECT_FALSE(port.Open(pty.slavePath(), odd, &error));
  EXPECT_NE(error.find("baud"), std::string::npos) << error;
  EXPECT_FALSE(port.isOpen());
}

TEST_F(PollSerialPort, SendsTheWholeFrame) {
  // The length is given because the literal mixes control bytes with text: EOT, four digits, PV
  // and ENQ make 8. The escape \x31 ends before P, which is no hex digit.
  const std::string frame("\x04\x30\x30\x31\x31PV\x05", 8);
  ASSERT_TRUE(port.Send(frame));
  std::string got(16, '\0');
  const ssize_t n = read(pty.master(), &got[0], got.size());
  ASSERT_GT(n, 0);
  EXPECT_EQ(got.substr(0, size_t(n)), frame);
}

TEST_F(PollSerialPort, FlushDropsALateAnswer) {
  ASSERT_TRUE(Put(pty.master(), "late answer"));
  // Gives the bytes time to reach the slave's input queue; a flush before that would miss them.
  Sleep(50);
  port.FlushInput();
  ASSERT_TRUE(Put(pty.master(), "next"));
  EXPECT_EQ(port.Collect(4, 1000, 20), "next");
}

TEST_F(PollSerialPort, CollectStopsAtTheExpectedLength) {
  ASSERT_TRUE(Put(pty.master(), "0123456789AB"));
  EXPECT_EQ(port.Collect(10, 1000, 20), "0123456789");
  // The rest stays for whoever reads next (and a flush would drop it).
  EXPECT_EQ(port.Collect(-1, 1000, 20), "AB");
}

TEST_F(PollSerialPort, CollectDropsWhatTheFilterRulesOut) {
  const zpoll::SerialPort::NoiseFilter leadingDots =
      [](const std::string& got) {
        // The filter returns how many leading bytes to drop. For dots alone, find_first_not_of
        // gives npos, and min turns that into the whole length.
        return std::min(got.find_first_not_of('.'), got.size());
      };
  // The noise comes in two parts, 30 ms apart and so longer than the 20 ms gap, which must not end
  // the call while only noise has come. The dot within "0123.56789" is no leading one: it stays
  // and counts towards the 10 bytes.
  std::thread far([this] {
    Put(pty.master(), "..");
    Sleep(30);
    Put(pty.master(), ".0123.56789AB");
  });
  std::string dropped;
  EXPECT_EQ(port.Collect(10, 1000, 20, leadingDots, &dropped), "0123.56789");
  EXPECT_EQ(dropped, "...");
  // The thread uses the fixture's pty, and destroying a thread that was not joined ends the whole
  // program.
  far.join();
}

TEST_F(PollSerialPort, OpenLengthEndsAtTheGap) {
  // The pause of 300 ms is far longer than the 40 ms gap but well within the 2000 ms timeout, so
  // only the gap can explain a result of "abc".
  std::thread far([this] {
    Put(pty.master(), "abc");
    Sleep(300);
    Put(pty.master(), "def");
  });
  EXPECT_EQ(port.Collect(-1, 2000, 40), "abc");
  far.join();
}

TEST_F(PollSerialPort, TimeoutReturnsWhatCame) {
  ASSERT_TRUE(Put(pty.master(), "abc"));
  const double start = Seconds();
  EXPECT_EQ(port.Collect(10, 150, 20), "abc");
  // With 10 bytes expected, the 20 ms gap must not end the wait after three: the call lasts its
  // full 150 ms. The bound is a little lower to allow for rounding.
  EXPECT_GE(Seconds() - start, 0.14);
  // The first call consumed the three bytes, so a timeout with nothing received gives an empty
  // string.
  EXPECT_EQ(port.Collect(10, 50, 20), "");
}

}  // namespace
