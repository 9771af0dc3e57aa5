/*
 * Runs a program as a child process and gathers its stdout and stderr from two pipes until a
 * deadline. Start forks and leaves the parent the read ends; WaitForOutput and Wait both move
 * bytes through Pump, which closes a pipe when it ends. A pid_ above zero marks a child not yet
 * reaped, so Wait resets it and the destructor kills only what is left.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The monotonic clock keeps deadlines right when the system time is set during a run.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the new program; the dup2 copies on 1 and 2 do
  // not inherit the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(args[0], args.data());
    // The parent's Start does not learn of a failed execv, which shows only as exit code 127.
    _exit(127);
  }
  // With a write end still open here, read would never report the end of the output.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  return pid_ > 0;
}

bool ChildProcess::Pump(int waitMs) {
  pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  // A timeout or an interrupted poll counts as still open, so the callers check their own
  // deadline.
  if (poll(p, 2, waitMs) <= 0) return true;
  int* fds[2] = {&outFd_, &errFd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (*fds[i] < 0 || p[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(*fds[i], buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, size_t(n));
    } else {
      close(*fds[i]);
      *fds[i] = -1;
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::WaitForOutput(const std::string& text, double seconds) {
  const double until = Now() + seconds;
  while (out_.find(text) == std::string::npos) {
    if (Now() >= until || !Pump(20))
      return out_.find(text) != std::string::npos;
  }
  return true;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Wait(double seconds) {
  const double until = Now() + seconds;
  // Output is drained before reaping, as a child blocked on a full pipe would never exit.
  while (Now() < until && Pump(20)) {
  }
  int status = 0;
  while (Now() < until) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return -1;
}

RunResult RunProgram(const std::vector<std::string>& argv, double seconds) {
  ChildProcess child;
  if (!child.Start(argv)) return {-1, "", "cannot start"};
  const int code = child.Wait(seconds);
  return {code, child.out(), child.err()};
}
