// The gateway's log: one line per event on standard error. Under systemd
// (JOURNAL_STREAM set) each line starts with its syslog priority, "<4>",
// which journald keeps as the entry's priority and strips from the text.
#ifndef ZUMIK_TOOLS_GATEWAY_LOG_H
#define ZUMIK_TOOLS_GATEWAY_LOG_H

#include <syslog.h>

#include <string>

namespace gateway {

// priority: LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO. Line breaks in
// the text become blanks, so that an event stays one line.
void Log(int priority, const std::string& text);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_LOG_H
