// What the exchange loop is told by the program that runs it: how long an
// exchange may take, the driver's settings, what to poll, read and write,
// and when to stop. zumik-poll fills it from its command line.
#ifndef ZUMIK_TOOLS_HOST_LOOP_SETTINGS_H
#define ZUMIK_TOOLS_HOST_LOOP_SETTINGS_H

#include <vector>

#include "variables.h"

namespace host {

struct LoopSettings {
  int timeoutMs = 500;  // for the frame to leave, and for its answer
  int gapMs = 20;       // ends an answer of open length
  // How long the line is listened to after an answer that did not come
  // whole, before the next frame; 0: not at all, -1: DefaultGuardMs for
  // the timeout at 9600 baud.
  int guardMs = -1;
  // How the program's user names the timeout, for the warning about late
  // answers: "-t" for zumik-poll, "timeout_ms" for the gateway.
  const char* timeoutName = "-t";
  bool reconnect = false;  // reopen a line that has gone

  bool binary = false;
  bool singleStation = false;
  int station = 1;  // stationNo of single-station mode
  int retries = 2;  // repeats of a failed exchange
  int maxRegisters = 32;
  // A station whose reads get no answer is probed, with pauses doubling up
  // to this many seconds, instead of asked on every pass (StationProbes);
  // 0: every read goes out.
  double probeMaxS = 0;

  std::vector<Variable> cyclic;  // no two the same
  std::vector<Variable> once;
  std::vector<Write> writes;
  std::vector<int> scan;  // stations to scan

  long count = 0;               // passes; 0: no limit
  double durationS = 0.0;       // 0: no limit
  int intervalMs = 250;         // the period of the passes
  bool pauseAfterPass = false;  // intervalMs is the pause between passes
  // Run until stopped, with or without work, for a program that hands the
  // loop its reads and writes as they come (Poller::AddRead, AddWrite):
  // an idle driver is no reason to end, and finished jobs are forgotten.
  bool serve = false;
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LOOP_SETTINGS_H
