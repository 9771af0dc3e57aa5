// One run of the simulator on its line (for a listening simulator, on one
// connection): reads request frames as they come, answers them at the
// times the faults and the pace ask for, and reports what it did, until a
// stop signal, the end of the line or a failure of the line or of the
// fault log.
#ifndef ZUMIK_SIM_SESSION_H
#define ZUMIK_SIM_SESSION_H

#include <signal.h>

#include <cstdio>
#include <string>

#include "frame_scanner.h"
#include "port.h"
#include "sim/options.h"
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

enum class SessionEnd {
  kStopped,     // by a signal
  kLineGone,    // the far end hung up or closed the connection
  kSilent,      // --listen: the host sent nothing for --client-timeout
  kLineFailed,  // a read or write of the line failed, said on standard error
  kLogFailed,   // the fault log cannot be written, said on standard error
};

class Session {
 public:
  // The simulator's instruments answer on the port; their clock started at
  // start. stop: set by the signal handler, which the port's wait lets in
  // (Port::SetWaitSignals).
  Session(const Options& options, Simulator& simulator, serial::Port& port,
          const Outputs& out, const volatile sig_atomic_t* stop,
          Clock::time_point start);

  // Answers until *stop is set, the line ends or it or the fault log
  // fails. The noise bytes seen go into the simulator's totals.
  SessionEnd Run();

 private:
  bool Answer(Clock::time_point now);
  bool Report(const instrument::Bytes& frame, const Reply& reply);
  Clock::time_point Deadline();
  // When a listening session drops its silent host.
  Clock::time_point SilentAt() const;
  SessionEnd Ended(SessionEnd end);
  SessionEnd LineError(const char* what, const serial::PortResult& r);
  // Says once that answers are being dropped, and why.
  void WarnOfDrops();

  const Options& options_;
  Simulator& simulator_;
  serial::Port& port_;
  Outputs out_;
  const volatile sig_atomic_t* stop_;
  instrument::FrameScanner scanner_;
  Transmitter transmitter_;
  Clock::time_point start_;
  Clock::time_point lastInput_ = Clock::now();
  bool dropsTold_ = false;
};

}  // namespace sim

#endif  // ZUMIK_SIM_SESSION_H
