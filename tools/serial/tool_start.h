// What both tools do alike when they start: the version they print, and
// the stop signals (SIGINT, SIGTERM, SIGHUP) that end a run.
#ifndef ZUMIK_TOOLS_SERIAL_TOOL_START_H
#define ZUMIK_TOOLS_SERIAL_TOOL_START_H

#include <signal.h>

#include "port.h"

namespace serial {

// The version of the tools, as the build sets it.
const char* ToolVersion();

// Catches the stop signals: each sets the stop flag. They stay blocked
// except inside the waits that take the mask returned (every port's wait,
// through Port::SetWaitSignals, and PauseUntil), so that a signal can only
// end a wait, never slip in between a look at the flag and the wait; a
// wait that finds its descriptor ready lets them in too, so no flood keeps
// them out.
const sigset_t* CatchStopSignals();
// Set by the first stop signal.
const volatile sig_atomic_t* StopFlag();

// Waits until the deadline or a stop signal; false when a stop signal
// ended it.
bool PauseUntil(Deadline deadline);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_TOOL_START_H
