// A program run by a test: started with its output on pipes, stopped by its
// own pid, and never left running past a time limit.
#ifndef ZUMIK_TESTS_POLL_CHILD_PROCESS_H
#define ZUMIK_TESTS_POLL_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Standard input is /dev/null.
  bool Start(const std::vector<std::string>& argv);
  // Reads output until stdout holds `text` or the time is up.
  bool WaitForOutput(const std::string& text, double seconds);
  void Signal(int signal);
  // Reads the rest of the output and reaps the child; -1 if it had to be
  // killed at the time limit, 128 + n if a signal n ended it.
  int Wait(double seconds);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is there within the wait; false once both pipes are closed.
  bool Pump(int waitMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

struct RunResult {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs to the end, within the time limit.
RunResult RunProgram(const std::vector<std::string>& argv, double seconds = 20);

#endif  // ZUMIK_TESTS_POLL_CHILD_PROCESS_H
