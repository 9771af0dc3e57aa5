/*
 * Runs child programs with their output in files and reads those files back while the child may
 * still be writing. In Process, pid_ is above zero from a successful Start until the child is
 * reaped; after that Wait and Stop return the stored exit_ and touch no process. Waiting is done
 * by polling every 5 ms against a deadline.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

// The monotonic clock keeps deadlines right when the system time is set.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void SleepMs(int ms) {
  // The whole time goes into the nanoseconds field, which must stay below one second, so ms must
  // be under 1000.
  timespec ts = {0, long(ms) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

Process::~Process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Process::Start(const std::vector<std::string>& argv,
                    const std::string& outPath, const std::string& errPath,
                    std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc =
      posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn leaves the pid unspecified on failure; without the reset the destructor could
    // kill an unrelated process.
    pid_ = -1;
    *error = argv[0] + ": " + std::strerror(rc);
    return false;
  }
  exit_ = kStillRunning;
  return true;
}

int Process::Reap(int status) {
  pid_ = -1;
  // A child killed by SIGKILL, signal 9, gives 137.
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_;
}

int Process::Wait(double seconds) {
  if (pid_ <= 0) return exit_;
  const double until = Now() + seconds;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) return Reap(status);
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return exit_;
    }
    // The deadline comes after the check, so Wait(0) still looks at the child once without
    // sleeping.
    if (Now() >= until) return kStillRunning;
    SleepMs(5);
  }
}

int Process::Stop(double graceSeconds) {
  if (pid_ <= 0) return exit_;
  kill(pid_, SIGTERM);
  const int code = Wait(graceSeconds);
  if (code != kStillRunning) return code;
  // SIGKILL cannot be caught or ignored, so the wait below needs no deadline.
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  return Reap(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FirstLine(const std::string& path, Process& writer,
                      double seconds) {
  const double until = Now() + seconds;
  for (;;) {
    const std::string text = ReadFile(path);
    const std::size_t end = text.find('\n');
    // Only a line that has its newline counts, so a half-written one is read again on the next
    // round.
    if (end != std::string::npos) return text.substr(0, end);
    if (writer.Wait(0) != kStillRunning || Now() >= until) return "";
    SleepMs(5);
  }
}

ScratchDir::ScratchDir() {
  std::string pattern = testing::TempDir() + "zumik-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X characters in place; path_ stays empty when it
  // fails.
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty() || keep_) return;
  if (DIR* dir = opendir(path_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink(File(name).c_str());
    }
    closedir(dir);
  }
  // rmdir takes only an empty directory, hence the unlinking first.
  rmdir(path_.c_str());
}

}  // namespace e2e
