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
  std::string header;      // the program, the line, the mode
  double lineGoneAt = -1;  // during an outage: when the line went
  std::vector<VariableState> rows;
  std::vector<Job> jobs;
  long passes = 0;
  bool hex = false;
};

// The lines of the table at time `now`; none longer than width (0: no
// limit). Narrow widths shorten the values first, then leave out the
// columns that matter least, then cut the lines. A row whose value is
// older than the line's news (the line is gone, or its last read failed)
// has its variable marked with a '*', which the header explains.
std::vector<std::string> TableLines(const Table& table, double now, int width);

// The width of the terminal on standard output, or `fallback`.
int TerminalWidth(int fallback);
// COLUMNS from the environment, or 0.
int ColumnsFromEnvironment();

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_TABLE_H
