// The line under zumik-poll on a pseudo-terminal pair: the settings and
// their grammar, the controls a pty lacks, the lock, flushing, how answers
// are collected, and a far end that goes away.
#include "line.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "device_port.h"
#include "pty_instrument.h"
#include "raw_line.h"

namespace {

using host::Line;
using serial::LineSettings;

double Seconds() { return testsupport::MonotonicSeconds(); }

void Sleep(int ms) { usleep(useconds_t(ms) * 1000); }

// True only if a single write took every byte. A short write is not continued but reported as
// false, which the callers' ASSERT_TRUE turns into a failure.
bool Put(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// A bad path or rate does not show here but at Line::Open: tests below make ports for a missing
// device and for 12345 baud and expect Open to refuse them.
std::unique_ptr<serial::Port> Port(const std::string& path,
                                   const LineSettings& s = LineSettings()) {
  return serial::MakePort(path, s);
}

// Collects with no noise filter.
std::string Collect(Line& line, int expected, int timeoutMs, int gapMs) {
  std::string answer;
  // ASSERT_TRUE cannot be used in a function that returns a string, so a failure is recorded and
  // the caller still compares what was gathered. True is expected even when time runs out: a short
  // or empty answer is a result, not an error.
  EXPECT_TRUE(
      line.Collect(expected, timeoutMs, gapMs, Line::NoiseFilter(), &answer))
      << line.gone();
  return answer;
}

class PollLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so each test may take the line as
    // open.
    ASSERT_TRUE(pty.ok());
    std::string error;
    ASSERT_TRUE(line.Open(&error)) << error;
  }
  // Declared before line, whose initialiser needs the slave's path, and therefore destroyed after
  // it.
  PtyPair pty;
  Line line{Port(pty.slavePath()), false};
};

TEST(PollLineSettings, CharacterFrameOfEachSetting) {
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
    LineSettings s;
    s.dataBits = row.dataBits;
    s.parity = row.parity;
    s.stopBits = row.stopBits;
    termios t = termios();
    t.c_cflag = CRTSCTS | PARODD;  // left over from an earlier user
    t.c_lflag = ICANON | ECHO;
    ASSERT_TRUE(serial::ApplyLineSettings(s, &t));
    // CSIZE is a field of several bits and CS5 is zero on Linux, so the whole field is compared; a
    // test for non-zero would not do.
    EXPECT_EQ(t.c_cflag & CSIZE, row.size) << row.dataBits;
    EXPECT_EQ((t.c_cflag & PARENB) != 0, row.parityOn) << row.parity;
    // The 7E2 row is the telling one: parity is on and PARODD was preset, so the old bit must be
    // cleared or the line would run with odd parity.
    EXPECT_EQ((t.c_cflag & PARODD) != 0, row.odd) << row.parity;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.twoStops) << row.stopBits;
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    // The flags began without CREAD, so it has to be added; without it the terminal receives
    // nothing.
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_EQ(serial::CharacterFrameText(s), std::to_string(row.dataBits) +
                                                 row.parity +
                                                 std::to_string(row.stopBits));
  }
  LineSettings odd;
  odd.baud = 12345;
  termios t = termios();
  EXPECT_FALSE(serial::ApplyLineSettings(odd, &t));
}

// The one grammar of both tools' line options.
TEST(PollLineSettings, OneGrammarForTheLineOptions) {
  LineSettings s;
  for (const char* text : {"even", "E", "e", "EVEN", "Even"}) {
    // Reset each round, so that an E left by the word before cannot pass for a fresh result.
    s.parity = 'N';
    EXPECT_TRUE(serial::ParseParity(text, &s)) << text;
    EXPECT_EQ(s.parity, 'E') << text;
  }
  for (const char* text : {"mark", "", "ev", "1"})
    EXPECT_FALSE(serial::ParseParity(text, &s)) << text;
  EXPECT_TRUE(serial::ParseBaud("19200", &s));
  EXPECT_EQ(s.baud, 19200);
  for (const char* text : {"12345", "-9600", "9600x", "", "+9600"})
    EXPECT_FALSE(serial::ParseBaud(text, &s)) << text;
  // Refused text leaves the setting alone: the 19200 set above is still there after five bad
  // rates.
  EXPECT_EQ(s.baud, 19200);
  EXPECT_FALSE(serial::ParseDataBits("9", &s));
  EXPECT_FALSE(serial::ParseStopBits("3", &s));
  // Also shows that the refusals above changed nothing: E is from the last good parity word, and 8
  // and 1 are still the defaults after "9" and "3".
  EXPECT_EQ(serial::SettingsText(s), "19200 8E1");
}

TEST(PollLineOpen, APseudoTerminalTakesTheSettingsItCanAndNotesTheRest) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LineSettings s;
  s.baud = 19200;
  s.dataBits = 7;
  s.parity = 'E';
  s.stopBits = 2;
  // Open, close, and open again as the first left it: the second open is
  // where a pty used to refuse the frame.
  for (int round = 0; round < 2; ++round) {
    // Destroyed at the end of each round, which closes the slave. The pair outlives both rounds,
    // so the terminal keeps the settings for the second open.
    Line line(Port(pty.slavePath(), s), false);
    std::string error;
    ASSERT_TRUE(line.Open(&error)) << round << ": " << error;
    termios t;
    // On Linux, tcgetattr on the master returns the slave's settings, so this shows what Open
    // really set.
    ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // A Linux pty forces eight data bits and no parity but keeps the rate and the stop bits, so
    // 7E2 asked for becomes 8N2, and the text tells what is in force, not what was asked.
    EXPECT_EQ(line.port().settingsText(), "19200 8N2");
    ASSERT_EQ(line.port().warnings().size(), 1u);
    EXPECT_NE(line.port().warnings()[0].find("7E2 is not applied"),
              std::string::npos);
    // A pty has no serial driver behind it: noted, not an error.
    const auto& notes = line.port().notes();
    EXPECT_NE(std::find_if(notes.begin(), notes.end(),
                           [](const std::string& note) {
                             return note.find(
                                        "the device has no low-latency "
                                        "mode: an answer may reach") == 0;
                           }),
              notes.end());
  }
}

TEST(PollLineOpen, RefusesWhatIsNoSerialLine) {
  std::string error;
  Line missing(Port("/nonexistent/tty"), false);
  EXPECT_FALSE(missing.Open(&error));
  EXPECT_NE(error.find("/nonexistent/tty: No such file"), std::string::npos)
      << error;
  // This path does open, unlike the one above, so the refusal has to come from the check for a
  // terminal.
  Line null(Port("/dev/null"), false);
  EXPECT_FALSE(null.Open(&error));
  EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
  PtyPair pty;
  LineSettings odd;
  odd.baud = 12345;
  Line wrongRate(Port(pty.slavePath(), odd), false);
  EXPECT_FALSE(wrongRate.Open(&error));
  EXPECT_NE(error.find("baud"), std::string::npos) << error;
  // A refused Open must not leave the port open.
  EXPECT_FALSE(wrongRate.port().isOpen());
}

// A permission error names the group whose members may use the device,
// or, when the group has no access, the owner.
TEST(PollLineOpen, APermissionErrorNamesTheGroupOfTheDevice) {
  testsupport::ScratchDir dir("zumik-line");
  const std::string device = dir.File("ttyFAKE");
  std::ofstream(device) << "";
  const group* g = getgrgid(0);
  ASSERT_NE(g, nullptr);
  const passwd* owner = getpwuid(getuid());
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(chown(device.c_str(), getuid(), 0), 0);
  ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  // The error number is handed in, not provoked by an open, so the result does not hang on the
  // user running the test: root would be let in whatever the mode.
  std::string text = serial::OpenErrorText(device, EACCES);
  EXPECT_NE(text.find(device + ": Permission denied"), std::string::npos);
  EXPECT_NE(text.find(std::string("group ") + g->gr_name + "; a member"),
            std::string::npos)
      << text;
  ASSERT_EQ(chmod(device.c_str(), 0600), 0);
  text = serial::OpenErrorText(device, EACCES);
  EXPECT_NE(
      text.find(std::string("belongs to ") + owner->pw_name +
                ", and its group " + g->gr_name + " may not use it: mode 0600"),
      std::string::npos)
      << text;
  // The file still has mode 0600 here, so it is the error number that decides whether the group is
  // mentioned.
  EXPECT_EQ(serial::OpenErrorText(device, ENOENT).find("group"),
            std::string::npos);
}

TEST(PollLineOpen, ALockedLineIsRefusedUnlessForced) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Line first(Port(pty.slavePath()), false);
  std::string error;
  ASSERT_TRUE(first.Open(&error)) << error;
  Line second(Port(pty.slavePath()), false);
  // Tells a refusal because of the lock from other failures to open, which also return false.
  bool inUse = false;
  EXPECT_FALSE(second.Open(&error, &inUse));
  EXPECT_TRUE(inUse);
  EXPECT_NE(error.find("is in use"), std::string::npos) << error;
  EXPECT_FALSE(second.port().isOpen());
  Line forced(Port(pty.slavePath()), true);
  EXPECT_TRUE(forced.Open(&error)) << error;
  // The lock goes with the first line's descriptor.
  first.Close();
  // The forced line is still open here, so this also shows that a forced line does not itself keep
  // others out.
  Line third(Port(pty.slavePath()), false);
  EXPECT_TRUE(third.Open(&error)) << error;
}

TEST_F(PollLine, SendsTheWholeFrame) {
  const std::string frame("\x04\x30\x30\x31\x31PV\x05", 8);
  ASSERT_TRUE(line.Send(frame, 1000));
  // Twice the frame's eight bytes, so that anything sent beyond the frame would show in the
  // comparison.
  std::string got(16, '\0');
  const ssize_t n = read(pty.master(), &got[0], got.size());
  ASSERT_GT(n, 0);
  EXPECT_EQ(got.substr(0, size_t(n)), frame);
}

TEST_F(PollLine, FlushDropsALateAnswer) {
  ASSERT_TRUE(Put(pty.master(), "late answer"));
  // Gives the bytes time to reach the slave's input. A flush drops just what has arrived, and
  // later bytes would end up in front of "next".
  Sleep(50);
  ASSERT_TRUE(line.Flush()) << line.gone();
  ASSERT_TRUE(Put(pty.master(), "next"));
  EXPECT_EQ(Collect(line, 4, 1000, 20), "next");
}

TEST_F(PollLine, CollectStopsAtTheExpectedLength) {
  ASSERT_TRUE(Put(pty.master(), "0123456789AB"));
  EXPECT_EQ(Collect(line, 10, 1000, 20), "0123456789");
  // The rest stays for whoever reads next (and a flush would drop it).
  EXPECT_EQ(Collect(line, -1, 1000, 20), "AB");
}

TEST_F(PollLine, CollectDropsWhatTheFilterRulesOut) {
  // A filter returns how many leading bytes to drop. For ".." find_first_not_of gives npos, which
  // min turns into 2, the whole text; for "0123.5" it gives 0, so a dot inside the answer stays.
  const Line::NoiseFilter leadingDots = [](const std::string& got) {
    return std::min(got.find_first_not_of('.'), got.size());
  };
  std::thread far([this] {
    Put(pty.master(), "..");
    Sleep(30);
    Put(pty.master(), ".0123.56789AB");
  });
  std::string answer;
  Line::Noise dropped;
  // The ten expected bytes are counted after the filter: three dots go, "0123.56789" is exactly
  // ten, and AB is not part of the answer. The pause in the writer splits the noise over two
  // arrivals, so the dropped bytes must add up across them.
  EXPECT_TRUE(line.Collect(10, 1000, 20, leadingDots, &answer, &dropped));
  EXPECT_EQ(answer, "0123.56789");
  EXPECT_EQ(dropped.kept, "...");
  EXPECT_EQ(dropped.bytes, 3u);
  far.join();
}

// Noise without end: the exchange ends at its timeout, and keeps the
// first bytes of the noise for the trace and a count of the rest.
TEST_F(PollLine, CollectUnderANoiseFloodEndsAtItsTimeoutWithTheNoiseBounded) {
  std::atomic<bool> stop{false};
  std::thread far([this, &stop] {
    const std::string dots(1024, '.');
    // Never blocked in a write once the reader has stopped.
    while (!stop) {
      // The 10 ms limit brings the loop back to check stop even when the pty is full and nobody
      // reads.
      pollfd p{pty.master(), POLLOUT, 0};
      if (::poll(&p, 1, 10) == 1) Put(pty.master(), dots.substr(0, 64));
    }
  });
  const Line::NoiseFilter allNoise = [](const std::string& got) {
    return got.size();
  };
  std::string answer;
  Line::Noise dropped;
  const double start = Seconds();
  // EXPECT and not ASSERT: returning early would destroy a thread that is still running, which
  // ends the process.
  EXPECT_TRUE(line.Collect(10, 200, 20, allNoise, &answer, &dropped));
  const double took = Seconds() - start;
  stop = true;
  far.join();
  EXPECT_EQ(answer, "");
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(dropped.kept, std::string(Line::Noise::kNoiseKept, '.'));
  // Proves that the flood outgrew the limit; otherwise the check of the kept bytes would say
  // little.
  EXPECT_GT(dropped.bytes, Line::Noise::kNoiseKept);
}

TEST_F(PollLine, OpenLengthEndsAtTheGap) {
  std::thread far([this] {
    Put(pty.master(), "abc");
    Sleep(300);
    Put(pty.master(), "def");
  });
  // The 40 ms gap ends the answer well before "def" comes at 300 ms and long before the timeout of
  // 2000 ms.
  EXPECT_EQ(Collect(line, -1, 2000, 40), "abc");
  far.join();
}

TEST_F(PollLine, TimeoutReturnsWhatCame) {
  ASSERT_TRUE(Put(pty.master(), "abc"));
  const double start = Seconds();
  // With a known length the gap does not end the wait: after "abc" the line is quiet for far
  // longer than 20 ms, yet Collect stays for its full 150 ms in case the other seven bytes come.
  EXPECT_EQ(Collect(line, 10, 150, 20), "abc");
  EXPECT_GE(Seconds() - start, 0.14);
  EXPECT_EQ(Collect(line, 10, 50, 20), "");
}

// The far end goes away: every step says so at once, without waiting out
// its timeout.
TEST(PollLineGone, AHungUpLineFailsEveryStepAtOnce) {
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // On the heap, so that the pair can be closed while the line is still open; each step needs a
    // new pair, since the last one is gone.
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    Line line(Port(pty->slavePath()), false);
    std::string error;
    ASSERT_TRUE(line.Open(&error)) << error;
    pty.reset();  // both of the pair's ends close: the line hangs up
    const double start = Seconds();
    std::string answer;
    const bool ok =
        step == 0   ? line.Flush()
        : step == 1 ? line.Send("\x04\x30\x30\x31\x31PV\x05", 1000)
                    : line.Collect(10, 1000, 20, Line::NoiseFilter(), &answer);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(line.gone().empty());
    // Far below the 1000 ms that Send and Collect were given, so waiting out the timeout would
    // fail here.
    EXPECT_LT(Seconds() - start, 0.5);
  }
}

}  // namespace
