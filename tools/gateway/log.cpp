/*
 * Writes each event to standard error as one flushed line, prefixed for the journal or with the
 * program's name.
 */
#include "log.h"

#include <cstdio>
#include <cstdlib>

namespace gateway {

namespace {

const char* Level(int priority) {
  switch (priority) {
    case LOG_ERR:
      return "error: ";
    case LOG_WARNING:
      return "warning: ";
    default:
      return "";
  }
}

}  // namespace

void Log(int priority, const std::string& text) {
  // Looked up on the first call only; a later change of the environment has no effect.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (journal)
    std::fprintf(stderr, "<%d>%s%s\n", priority, Level(priority), line.c_str());
  else
    std::fprintf(stderr, "zumik-gateway: %s%s\n", Level(priority),
                 line.c_str());
  std::fflush(stderr);
}

}  // namespace gateway
