// A program that a test runs: started by the test, its output in pipes that
// the helper drains or in files the test names, stopped by its own pid, and
// never left running past the time the test gives it.
#ifndef ZUMIK_TESTS_SUPPORT_CHILD_PROCESS_H
#define ZUMIK_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// The exit of a process: its code, 128 + n after signal n, or kStillRunning
// when it had not ended within the time given.
constexpr int kStillRunning = -1;

// Where the standard streams of a child go. An empty out or err is a pipe
// that the helper reads into out() and err(); any other text is a file
// path, opened for writing (created, truncated).
struct ChildStreams {
  std::string in = "/dev/null";
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] (a path, not looked up). False with a reason when it
  // cannot start.
  bool Start(const std::vector<std::string>& argv,
             const ChildStreams& streams = ChildStreams(),
             std::string* error = nullptr);

  // Reads the pipes until standard output (or error) holds `text`, the
  // pipes close or the time is up; true when the text came.
  bool WaitForOutput(const std::string& text, double seconds);
  bool WaitForError(const std::string& text, double seconds);
  // Reads until standard output holds n whole lines.
  bool WaitForOutputLines(std::size_t n, double seconds);
  // The first line of standard output, without its newline; empty when no
  // whole line came in time.
  std::string FirstLine(double seconds);
  // Closes the reading end of standard output, as a reader that has had
  // enough (`| head -3`) does.
  void CloseOutput();

  void Signal(int signal);
  // Waits for the end, reading the pipes meanwhile: the exit (see above).
  int Wait(double seconds);
  // SIGTERM, then SIGKILL when it has not ended after `graceSeconds`.
  int Stop(double graceSeconds);

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what the pipes hold within the wait; false once both are closed.
  // *idle tells whether nothing was ready.
  bool Pump(int waitMs, bool* idle = nullptr);
  bool WaitFor(const std::string& text, const std::string& in, double seconds);
  int Reap(int status);

  pid_t pid_ = -1;
  int exit_ = kStillRunning;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

struct RunResult {
  int exitCode = kStillRunning;
  std::string out;
  std::string err;
};

// Runs to the end, within the time limit; a program still running then is
// killed and its result is kStillRunning.
RunResult RunProgram(const std::vector<std::string>& argv, double seconds = 20,
                     const ChildStreams& streams = ChildStreams());

std::string ReadFile(const std::string& path);

// The first line of a file that a child is writing, without its newline;
// empty when no whole line came within `seconds` or the writer ended first.
std::string FirstLineOfFile(const std::string& path, ChildProcess& writer,
                            double seconds);

// Seconds on the monotonic clock, and a pause.
double MonotonicSeconds();
void SleepSeconds(double seconds);

// What a bound on the time a program takes is multiplied by: the factor of
// a slow build (ZUMIK_TIME_LIMIT_SCALE, set by the sanitizer and valgrind
// stages; 1 without) times the load (the one-minute load average over the
// cores this process may run on, at least 1). A test that waits for an
// event waits that much longer before it gives up; it never waits more
// when the event comes.
double TimeLimitScale();
// The resident set of a process (0: this one), in KB; 0 once it has gone.
long ResidentKb(pid_t pid = 0);
// The processor time a process has used so far, user and system, in
// seconds; -1 once it has gone.
double CpuSeconds(pid_t pid);

// A fresh directory under the test's temporary directory, removed with
// what it holds unless keep() was called.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "zumik-test");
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

}  // namespace testsupport

#endif  // ZUMIK_TESTS_SUPPORT_CHILD_PROCESS_H
