// A program that an end-to-end test runs: started by the test with its
// output in files, stopped by its own pid, and never left running.
#ifndef ZUMIK_TESTS_E2E_PROCESS_H
#define ZUMIK_TESTS_E2E_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// The exit of a process: its code, 128 + n after signal n, or kStillRunning
// when it had not ended within the time given.
constexpr int kStillRunning = -1;

class Process {
 public:
  Process() = default;
  ~Process();  // kills and reaps a process still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Runs argv[0] with standard input from /dev/null and standard output and
  // error to the two files. False with a reason when it cannot start.
  bool Start(const std::vector<std::string>& argv, const std::string& outPath,
             const std::string& errPath, std::string* error);

  // Waits for the process to end by itself, at most `seconds`.
  int Wait(double seconds);
  // SIGTERM, then SIGKILL when it has not ended after `graceSeconds`.
  int Stop(double graceSeconds);

 private:
  int Reap(int status);

  pid_t pid_ = -1;
  int exit_ = kStillRunning;
};

// The first line of a file that a process is writing, without its newline;
// empty when no whole line came within `seconds` or the writer ended first.
std::string FirstLine(const std::string& path, Process& writer, double seconds);

std::string ReadFile(const std::string& path);

// A fresh directory under the test's temporary directory, removed with
// what it holds unless keep() was called.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace e2e

#endif  // ZUMIK_TESTS_E2E_PROCESS_H
