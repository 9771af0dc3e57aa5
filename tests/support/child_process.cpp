/*
 * Starts a program with posix_spawn and collects what it prints. Start routes the three standard
 * streams, and Pump is the one place where pipe bytes move into out_ and err_. The timed waits on
 * output and on exit loop over Pump until a deadline on the monotonic clock, so a talkative child
 * does not block on a full pipe while a test waits. A positive pid_ means a child not yet reaped;
 * Reap clears it and records the exit that later calls return. The remaining helpers read files
 * and /proc, scale time limits and manage scratch directories.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace {

constexpr int kPumpMs = 10;

// Resets the caller's variable, so closing twice is harmless and Pump sees the stream as ended.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Standard stream `target` of the child: the file `path`, or the writing
// end of a new pipe whose reading end goes to *readEnd.
bool Route(posix_spawn_file_actions_t* actions, int target,
           const std::string& path, int flags, int* readEnd, int* writeEnd) {
  if (!path.empty())
    return posix_spawn_file_actions_addopen(actions, target, path.c_str(),
                                            flags, 0644) == 0;
  int fds[2];
  // Close-on-exec keeps both ends out of spawned programs; the copy made by dup2 in the child does
  // not inherit the flag. Without it, a child would hold extra writing ends and end-of-file could
  // come late or not at all.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *readEnd = fds[0];
  *writeEnd = fds[1];
  return posix_spawn_file_actions_adddup2(actions, fds[1], target) == 0;
}

}  // namespace

double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// 1.5 becomes 1 s and 500000000 ns. A signal can cut the pause short, so callers loop on their own
// deadline.
void SleepSeconds(double seconds) {
  if (seconds <= 0) return;
  timespec ts = {time_t(seconds),
                 long((seconds - double(time_t(seconds))) * 1e9)};
  nanosleep(&ts, nullptr);
}

double TimeLimitScale() {
  const char* given = std::getenv("ZUMIK_TIME_LIMIT_SCALE");
  // An unset variable or text that is no number gives 0, which the max below raises to 1.
  const double build = given != nullptr ? std::atof(given) : 0.0;
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  cpu_set_t cores;
  const int count =
      ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  // A build factor of 3 with load 8 on 4 cores gives 3 * 2 = 6; load 1 on 4 cores is 0.25 and
  // counts as 1.
  return std::max(1.0, build) * std::max(1.0, load / std::max(1, count));
}

// Reaping after the kill leaves no zombie behind. Once Reap has run, pid_ is -1, so a pid the
// system has since reused is not hit.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseFd(outFd_);
  CloseFd(errFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const ChildStreams& streams, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int outWrite = -1, errWrite = -1;
  const int writeFlags = O_WRONLY | O_CREAT | O_TRUNC;
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(),
                                             O_RDONLY, 0) == 0 &&
            Route(&actions, 1, streams.out, writeFlags, &outFd_, &outWrite) &&
            Route(&actions, 2, streams.err, writeFlags, &errFd_, &errWrite);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null. The other pointers lead into argv's
  // strings, which outlive the call.
  args.push_back(nullptr);
  int rc = ok ? 0 : errno;
  if (ok)
    rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its writing ends: while it held one, the pipes would never report
  // end-of-file.
  CloseFd(outWrite);
  CloseFd(errWrite);
  exit_ = kStillRunning;
  if (rc == 0) return true;
  // A failed posix_spawn leaves the pid unspecified, and the destructor and Signal act on any
  // positive value.
  pid_ = -1;
  CloseFd(outFd_);
  CloseFd(errFd_);
  if (error != nullptr)
    *error = (argv.empty() ? std::string("(no program)") : argv[0]) + ": " +
             std::strerror(rc);
  return false;
}

// Makes one poll and at most one read of 4096 bytes per stream, so callers repeat it.
bool ChildProcess::Pump(int waitMs, bool* idle) {
  if (outFd_ < 0 && errFd_ < 0) return false;
  // poll skips a negative descriptor and leaves its revents 0, so a closed stream needs no special
  // case.
  pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  const int ready = ::poll(p, 2, waitMs);
  if (idle != nullptr) *idle = ready == 0;
  // A timeout and an interrupted poll both count as "still open"; the caller's deadline decides
  // whether to go on.
  if (ready <= 0) return true;
  int* fds[2] = {&outFd_, &errFd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, not just POLLIN: a hangup shows up as a read of 0 bytes, which
    // closes the stream.
    if (*fds[i] < 0 || p[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(*fds[i], buffer, sizeof buffer);
    if (n > 0)
      sinks[i]->append(buffer, size_t(n));
    else if (n == 0 || errno != EINTR)
      CloseFd(*fds[i]);
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

// `in` refers to out_ or err_, which Pump extends during the loop. The whole text is searched each
// time, so a match split over two reads is found and one that came earlier counts at once. With 0
// seconds only text already read is judged.
bool ChildProcess::WaitFor(const std::string& text, const std::string& in,
                           double seconds) {
  const double until = MonotonicSeconds() + seconds;
  while (in.find(text) == std::string::npos) {
    if (MonotonicSeconds() >= until) return false;
    if (!Pump(kPumpMs)) return in.find(text) != std::string::npos;
  }
  return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, double seconds) {
  return WaitFor(text, out_, seconds);
}

bool ChildProcess::WaitForError(const std::string& text, double seconds) {
  return WaitFor(text, err_, seconds);
}

bool ChildProcess::WaitForOutputLines(std::size_t n, double seconds) {
  const double until = MonotonicSeconds() + seconds;
  auto lines = [this] {
    // Counts newlines, so an unfinished last line does not count.
    return std::size_t(std::count(out_.begin(), out_.end(), '\n'));
  };
  while (lines() < n) {
    if (MonotonicSeconds() >= until || !Pump(kPumpMs)) return lines() >= n;
  }
  return true;
}

std::string ChildProcess::FirstLine(double seconds) {
  if (!WaitForOutput("\n", seconds)) return "";
  return out_.substr(0, out_.find('\n'));
}

// Has no effect when output goes to a file, since outFd_ is then -1. A child that writes on into
// the closed pipe gets SIGPIPE or EPIPE.
void ChildProcess::CloseOutput() { CloseFd(outFd_); }

void ChildProcess::Signal(int signal) {
  // The check matters: kill with pid -1 would signal every process the user may reach.
  if (pid_ > 0) ::kill(pid_, signal);
}

// Takes the status from waitpid: exit(3) gives 3, death by signal 9 gives 137.
int ChildProcess::Reap(int status) {
  pid_ = -1;
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // What the child wrote before it ended is still in the pipes; a pipe
  // that a descendant holds open does not keep this waiting.
  bool idle = false;
  while (Pump(0, &idle) && !idle) {
  }
  return exit_;
}

int ChildProcess::Wait(double seconds) {
  // Already reaped or never started: the recorded exit is returned, so Wait may be called
  // repeatedly.
  if (pid_ <= 0) return exit_;
  const double until = MonotonicSeconds() + seconds;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) return Reap(status);
    // The child cannot be waited for, so its exit stays unknown and exit_ is returned unchanged.
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return exit_;
    }
    // Checked after waitpid, so Wait(0) still notices a child that has ended.
    if (MonotonicSeconds() >= until) return kStillRunning;
    // With both streams closed or sent to files, Pump returns at once; the sleep keeps the loop
    // from spinning.
    if (!Pump(kPumpMs)) SleepSeconds(kPumpMs / 1000.0);
  }
}

// A child that dies of the SIGTERM gives 143, one that had to be killed 137.
int ChildProcess::Stop(double graceSeconds) {
  if (pid_ <= 0) return exit_;
  ::kill(pid_, SIGTERM);
  const int code = Wait(graceSeconds);
  if (code != kStillRunning) return code;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  return Reap(status);
}

RunResult RunProgram(const std::vector<std::string>& argv, double seconds,
                     const ChildStreams& streams) {
  ChildProcess child;
  RunResult result;
  std::string error;
  if (!child.Start(argv, streams, &error)) {
    // The reason for a failed start goes into err, while exitCode keeps kStillRunning.
    result.err = error;
    return result;
  }
  result.exitCode = child.Wait(seconds);
  // Stop's own result is dropped so that exitCode still tells of the timeout. It runs before out
  // and err are copied, so they include what was left in the pipes.
  if (result.exitCode == kStillRunning) child.Stop(1);
  result.out = child.out();
  result.err = child.err();
  return result;
}

// A file that cannot be opened reads as empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FirstLineOfFile(const std::string& path, ChildProcess& writer,
                            double seconds) {
  const double until = MonotonicSeconds() + seconds;
  for (;;) {
    // Rereads the whole file each round; a line counts only once its newline is there, so a
    // half-written one is not returned.
    const std::string text = ReadFile(path);
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) return text.substr(0, end);
    if (writer.Wait(0) != kStillRunning || MonotonicSeconds() >= until)
      return "";
    SleepSeconds(0.005);
  }
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern = testing::TempDir() + prefix + "-XXXXXX";
  // mkdtemp fills in the X's in place. On failure path_ stays empty, which makes the destructor do
  // nothing.
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty() || keep_) return;
  if (DIR* dir = opendir(path_.c_str())) {
    // rmdir needs an empty directory, so the entries go first.
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink(File(name).c_str());
    }
    closedir(dir);
  }
  rmdir(path_.c_str());
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  // The fields after the command's name, which may hold blanks: utime and
  // stime are the 12th and 13th of them.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::stod(field);
  // At 100 ticks a second, utime 250 and stime 50 give 3.0.
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + (pid > 0 ? std::to_string(pid) : "self") +
                       "/status");
  std::string key;
  // Reads word by word; the number after the label is the size. A status without that label gives
  // 0.
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

}  // namespace testsupport
