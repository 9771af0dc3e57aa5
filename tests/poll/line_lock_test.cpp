// The locks on the line as another program of the field sees them: the
// UUCP lock file beside flock, a holder that is alive or has gone, and who
// holds it, named. The lock directory is a scratch directory of the test.
#include "line_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "child_process.h"
#include "line.h"
#include "lock_dir.h"
#include "pty_instrument.h"

namespace {

using host::Line;
using serial::LockFileName;
using serial::ReadLockPid;

std::string Pid(pid_t pid) { return "(pid " + std::to_string(pid) + ")"; }

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LockFile, ReadsThePidInEitherForm) {
  testsupport::ScratchDir dir;
  const int binary = 4321;
  const struct {
    std::string bytes;
    pid_t pid;
  } rows[] = {
      {"      1234\n", 1234},
      {"1234", 1234},
      {"  77  \n", 77},
      {std::string(reinterpret_cast<const char*>(&binary), 4), 4321},
      {"", -1},
      {"\n", -1},
      {"12 34\n", -1},
      {"-5\n", -1},
      {"0000000000\n", -1},
      {"pid 12\n", -1},
      {"99999999999999999999\n", -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    Write(dir.File("LCK..x"), row.bytes);
    EXPECT_EQ(ReadLockPid(dir.File("LCK..x")), row.pid);
  }
  EXPECT_EQ(ReadLockPid(dir.File("none")), -1);
  EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(LockFileName("/dev/pts/7"), "LCK..7");
}

// Each test has a lock directory of its own and a pty as its line.
class LineLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()); }

  std::string LockPath() const {
    return locks_.File(LockFileName(pty_.slavePath()));
  }
  Line NewLine() const {
    return Line(serial::MakePort(pty_.slavePath(), serial::LineSettings()),
                false);
  }

  testsupport::ScopedLockDir locks_;
  PtyPair pty_;
};

// The lock file holds the pid as the usual ten characters and a newline
// while the line is open, and goes with it.
TEST_F(LineLockTest, TakesTheLockFileAndRemovesIt) {
  Line line = NewLine();
  std::string error;
  ASSERT_TRUE(line.Open(&error)) << error;
  EXPECT_EQ(testsupport::ReadFile(LockPath()),
            std::string(10 - std::to_string(getpid()).size(), ' ') +
                std::to_string(getpid()) + "\n");
  EXPECT_TRUE(line.warnings().empty());
  line.Close();
  struct stat st {};
  EXPECT_NE(::lstat(LockPath().c_str(), &st), 0);
  // And again, as a reconnect opens it.
  ASSERT_TRUE(line.Open(&error)) << error;
  EXPECT_EQ(ReadLockPid(LockPath()), getpid());
}

TEST_F(LineLockTest, ALockOfALiveProgramIsHonouredAndNamed) {
  testsupport::ChildProcess sleeper;
  ASSERT_TRUE(sleeper.Start({"/bin/sleep", "30"}));
  Write(LockPath(), "     " + std::to_string(sleeper.pid()) + "\n");
  Line line = NewLine();
  std::string error;
  bool inUse = false;
  EXPECT_FALSE(line.Open(&error, &inUse));
  EXPECT_TRUE(inUse);
  EXPECT_NE(error.find(pty_.slavePath() + " is in use: sleep " +
                       Pid(sleeper.pid()) + " holds " + LockPath()),
            std::string::npos)
      << error;
  EXPECT_FALSE(line.port().isOpen());
  EXPECT_EQ(ReadLockPid(LockPath()), sleeper.pid());  // left alone
  sleeper.Stop(5);
}

TEST_F(LineLockTest, ALockOfAPidThatHasGoneIsRemoved) {
  testsupport::ChildProcess gone;
  ASSERT_TRUE(gone.Start({"/bin/true"}));
  const pid_t pid = gone.pid();
  ASSERT_EQ(gone.Wait(5), 0);
  Write(LockPath(), std::to_string(pid) + "\n");
  Line line = NewLine();
  std::string error;
  ASSERT_TRUE(line.Open(&error)) << error;
  EXPECT_EQ(ReadLockPid(LockPath()), getpid());
  ASSERT_EQ(line.warnings().size(), 1u);
  EXPECT_EQ(line.warnings()[0], "removed " + LockPath() + " of pid " +
                                    std::to_string(pid) + ", which has gone");
}

// A program that named the line by a symlink locks the link's name; that
// lock is honoured too.
TEST_F(LineLockTest, TheLockOfTheNameALinkGivesIsHonoured) {
  const std::string link = locks_.File("ttyPLANT");
  ASSERT_EQ(::symlink(pty_.slavePath().c_str(), link.c_str()), 0);
  testsupport::ChildProcess sleeper;
  ASSERT_TRUE(sleeper.Start({"/bin/sleep", "30"}));
  Write(locks_.File("LCK..ttyPLANT"), std::to_string(sleeper.pid()) + "\n");
  Line line(serial::MakePort(link, serial::LineSettings()), false);
  std::string error;
  EXPECT_FALSE(line.Open(&error));
  EXPECT_NE(error.find("holds " + locks_.File("LCK..ttyPLANT")),
            std::string::npos)
      << error;
  sleeper.Stop(5);
  // Through the link, the device's own lock file is the one taken.
  ASSERT_TRUE(line.Open(&error)) << error;
  EXPECT_EQ(ReadLockPid(LockPath()), getpid());
}

TEST_F(LineLockTest, RefusalsNameWhatHoldsTheLine) {
  Write(LockPath(), "garbage\n");
  Line line = NewLine();
  std::string error;
  EXPECT_FALSE(line.Open(&error));
  EXPECT_NE(error.find(LockPath() + " holds no process id (remove it if no "
                                    "program uses the line)"),
            std::string::npos)
      << error;
  ::unlink(LockPath().c_str());

  // flock first: its holder is named from the kernel's table.
  Line first = NewLine();
  ASSERT_TRUE(first.Open(&error)) << error;
  EXPECT_FALSE(line.Open(&error));
  EXPECT_NE(error.find(Pid(getpid()) + " holds its lock (flock)"),
            std::string::npos)
      << error;
  EXPECT_EQ(ReadLockPid(LockPath()), getpid());  // the first one's, kept
}

// Without a lock directory it can write, the line is still locked with
// flock, and the warning says so.
TEST_F(LineLockTest, ALockDirectoryThatCannotBeWrittenLeavesFlock) {
  ::setenv("ZUMIK_LOCK_DIR", locks_.File("missing").c_str(), 1);
  Line line = NewLine();
  std::string error;
  ASSERT_TRUE(line.Open(&error)) << error;
  ASSERT_EQ(line.warnings().size(), 1u);
  EXPECT_EQ(line.warnings()[0], "cannot make a lock file in " +
                                    locks_.File("missing") +
                                    ": No such file or directory; the line "
                                    "is locked with flock alone");
}

}  // namespace
