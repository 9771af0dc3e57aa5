// What the tools do alike when they start: the version they print, and
// the stop signals (SIGINT, SIGTERM, and SIGHUP where it is no reload)
// that end a run.
#ifndef ZUMIK_TOOLS_SERIAL_TOOL_START_H
#define ZUMIK_TOOLS_SERIAL_TOOL_START_H

#include <signal.h>

#include "port.h"

namespace serial {

// The version of the tools, as the build sets it.
const char* ToolVersion();

// What SIGHUP asks of the program: to stop, as SIGINT and SIGTERM do (a
// tool run from a terminal), or to read its configuration again (a
// service).
enum class Hangup { kStops, kReloads };

// Catches the stop signals: each sets the stop flag. They stay blocked
// except inside the waits that take the mask returned (every port's wait,
// through Port::SetWaitSignals, and PauseUntil), so that a signal can only
// end a wait, never slip in between a look at the flag and the wait; a
// wait that finds its descriptor ready lets them in too, so no flood keeps
// them out. With Hangup::kReloads SIGHUP stays blocked everywhere and is
// taken by TakeReload: a reload never cuts an exchange short. Called
// before any thread starts, so that every thread keeps them blocked.
const sigset_t* CatchStopSignals(Hangup hangup = Hangup::kStops);
// Set by the first stop signal, or by RequestStop.
const volatile sig_atomic_t* StopFlag();
// Ends the run as a stop signal would, for a reason of the program's own
// (a reload that starts it again); StopSignalled stays false.
void RequestStop();
// Whether a stop signal came.
bool StopSignalled();
// With Hangup::kReloads: whether a SIGHUP came since the last call.
bool TakeReload();

// Waits until the deadline or a stop signal; false when a stop signal
// ended it.
bool PauseUntil(Deadline deadline);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_TOOL_START_H
