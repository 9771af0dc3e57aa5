// The live table's layout: one row per variable, then the jobs, fitted to
// the width of the terminal.
#ifndef ZUMIK_TOOLS_POLL_TABLE_H
#define ZUMIK_TOOLS_POLL_TABLE_H

#include <string>
#include <vector>

#include "options.h"
#include "poller.h"

namespace zpoll {

struct Table {
  std::string header;     // the program, the line, the mode
  std::string lineState;  // "line gone" during an outage
  std::vector<VariableState> rows;
  std::vector<Job> jobs;
  long passes = 0;
  bool hex = false;
};

// The lines of the table at time `now`; none longer than width (0: no
// limit). Narrow widths shorten the values first, then leave out the
// columns that matter least, then cut the lines.
std::vector<std::string> TableLines(const Table& table, double now, int width);

// The width of the terminal on standard output, or `fallback`.
int TerminalWidth(int fallback);
// COLUMNS from the environment, or 0.
int ColumnsFromEnvironment();

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_TABLE_H
