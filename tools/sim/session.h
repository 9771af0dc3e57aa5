// One run of the simulator on its line: reads request frames as they come,
// answers them at the times the faults and the pace ask for, and reports
// what it did, until a stop signal or a failure of the line or of the
// fault log.
#ifndef ZUMIK_SIM_SESSION_H
#define ZUMIK_SIM_SESSION_H

#include <signal.h>

#include <cstdio>
#include <string>

#include "frame_scanner.h"
#include "options.h"
#include "simulator.h"
#include "transmitter.h"

namespace sim {

// The exit codes of the program.
enum ExitCode {
  kExitStopped = 0,    // after a signal
  kExitLineError = 1,  // the line failed, or the fault log cannot be written
  kExitUsage = 2,
  kExitNoLine = 3  // the line cannot be opened, or is locked
};

// Where the reports go; a null stream is not written.
struct Outputs {
  std::FILE* faults = nullptr;   // JSON lines
  std::string faultsName;        // for messages: a path or "standard error"
  std::FILE* verbose = nullptr;  // hex lines
};

class Session {
 public:
  // fd: the line, non-blocking. stop: set by the signal handler.
  Session(const Options& options, int fd, const Outputs& out,
          const volatile sig_atomic_t* stop);

  // Answers until *stop is set (kExitStopped) or the line or the fault
  // log fails (kExitLineError, after saying why on standard error). The
  // stop signals are unblocked only while waiting, in `waiting`.
  int Run(const sigset_t& waiting);
  Totals totals() const;

 private:
  bool Receive(Clock::time_point now);
  bool Answer(Clock::time_point now);
  bool Report(const instrument::Bytes& frame, const Reply& reply);
  Clock::time_point Deadline();

  const Options& options_;
  int fd_;
  Outputs out_;
  const volatile sig_atomic_t* stop_;
  Simulator simulator_;
  instrument::FrameScanner scanner_;
  Transmitter transmitter_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastInput_ = start_;
};

}  // namespace sim

#endif  // ZUMIK_SIM_SESSION_H
