// The two modes of zumik-poll that work below the poll loop: --send, one
// frame as given, its answer and the driver's verdict on it; --monitor,
// listening only, each frame another host's exchanges put on the line.
#ifndef ZUMIK_TOOLS_POLL_RAW_MODES_H
#define ZUMIK_TOOLS_POLL_RAW_MODES_H

#include <signal.h>

#include "library.h"
#include "line.h"
#include "poll/options.h"
#include "poll/report.h"

namespace zpoll {

// Sends options.send, collects the answer and prints both with their
// times, then the verdict of the driver, which has the request the frame
// stands for queued (see ParseOptions) and judges the answer as one to its
// own frame. The exit code: 0 when the driver accepted the answer.
int RunSend(const ZumikApi& api, Line& line, Console& console,
            const Options& options);

// Prints every frame that comes on the line until a stop signal or -D;
// a statistics line at the end. The exit code: 0, or 4 when the line went.
int RunMonitor(Line& line, Console& console, const Options& options,
               const volatile sig_atomic_t* stop);

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_RAW_MODES_H
