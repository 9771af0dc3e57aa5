// How zumik-poll uses its line: line settings on a pseudo-terminal, the
// data bits that the frames need, and the lock that keeps a second host
// off a line in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "line_lock.h"
#include "lock_dir.h"
#include "poll_program.h"
#include "pty_instrument.h"
#include "terminal_settings.h"

namespace {

using namespace polltest;

TEST(PollLineSettings, APseudoTerminalTakesAnySettingsAndSaysSoOnce) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  // A second run opens the same terminal again, as the first left it.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = RunPoll({"-d", "7", "-p", "even", "-s", "2", "-j", "-c",
                                 "2", "-i", "0", inst.device(), "1:PV"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ByVariable(r.out, "poll")["1:PV"].size(), 2u) << r.out;
    EXPECT_EQ(Occurrences(r.err, "pseudo-terminal"), 1) << r.err;
    EXPECT_NE(r.err.find("7E2"), std::string::npos) << r.err;
  }
  // Settings a pseudo-terminal keeps draw no warning.
  const RunResult plain =
      RunPoll({"-b", "19200", "-j", "-c", "1", inst.device(), "1:PV"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(Occurrences(plain.err, "pseudo-terminal"), 0) << plain.err;
}

// The line is left as it was found, as terminal programs leave it.
TEST(PollLineSettings, TheLineIsPutBackAsItWas) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  const int fd = ::open(inst.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testsupport::SetCooked(fd));
  termios before{}, after{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  const RunResult r =
      RunPoll({"-b", "19200", "-j", "-c", "1", inst.device(), "1:PV"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_EQ(testsupport::SettingsDiffer(before, after), "");
  ::close(fd);
}

TEST(PollLineSettings, DataBitsMustCarryTheFrames) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } rows[] = {
      {{"-B", "-d", "7", "/dev/x", "1:0:0:2"},
       "binary frames need 8 data bits"},
      {{"-d", "6", "/dev/x", "1:PV"},
       "--data-bits: 7 or 8 (binary frames need 8)"},
      {{"--data-bits=5", "/dev/x", "1:PV"}, "--data-bits: 7 or 8 ("},
      {{"-d", "9", "/dev/x", "1:PV"}, "--data-bits: 7 or 8 ("},
  };
  for (const auto& row : rows) {
    const RunResult r = RunPoll(row.args);
    EXPECT_EQ(r.exitCode, kExitUsage) << row.reason << ": " << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
  }
}

TEST(PollLineLock, ALineInUseIsRefusedUnlessForced) {
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  ChildProcess first;
  ASSERT_TRUE(first.Start(
      {kPoll, "-j", "-i", "20", "-D", "60", inst.device(), "1:PV"}));
  ASSERT_TRUE(first.WaitForOutputLines(1, 10)) << first.err();

  const RunResult refused = RunPoll({"-j", "-c", "1", inst.device(), "1:PV"});
  EXPECT_EQ(refused.exitCode, kExitOpen) << refused.err;
  EXPECT_NE(refused.err.find("in use"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");

  // With the first host held still, a forced second one has the line to
  // itself.
  first.Signal(SIGSTOP);
  const RunResult forced =
      RunPoll({"--force", "-j", "-c", "2", "-i", "0", inst.device(), "1:PV"});
  first.Signal(SIGCONT);
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(ByVariable(forced.out, "poll")["1:PV"].size(), 2u) << forced.out;
  EXPECT_NE(first.Stop(10), kStillRunning);
}

// The UUCP lock file of ser2net or minicom keeps zumik-poll off the line,
// one of a program that has gone does not, and while zumik-poll has the
// line its own lock file tells them so.
TEST(PollLineLock, HonoursAndTakesTheUucpLockFile) {
  testsupport::ScopedLockDir locks;
  PtyInstrument inst;
  ASSERT_TRUE(inst.ok());
  const std::string lock = locks.File(serial::LockFileName(inst.device()));
  ChildProcess holder;
  ASSERT_TRUE(holder.Start({"/bin/sleep", "30"}));
  std::ofstream(lock) << "      " << holder.pid() << "\n";
  const RunResult refused = RunPoll({"-j", "-c", "1", inst.device(), "1:PV"});
  EXPECT_EQ(refused.exitCode, kExitOpen) << refused.err;
  EXPECT_NE(refused.err.find("in use: sleep (pid " +
                             std::to_string(holder.pid()) + ") holds " + lock),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(serial::ReadLockPid(lock), holder.pid());
  holder.Stop(5);  // the holder has gone now, its lock file stays

  ChildProcess poll;
  ASSERT_TRUE(
      poll.Start({kPoll, "-j", "-i", "20", "-D", "60", inst.device(), "1:PV"}));
  ASSERT_TRUE(poll.WaitForOutputLines(1, 10)) << poll.err();
  EXPECT_EQ(serial::ReadLockPid(lock), poll.pid());
  EXPECT_NE(poll.err().find("removed " + lock), std::string::npos)
      << poll.err();
  poll.Signal(SIGINT);
  EXPECT_EQ(poll.Wait(10), 0) << poll.err();
  EXPECT_EQ(serial::ReadLockPid(lock), -1);  // removed at exit
}

}  // namespace
