#include "table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "poll/report.h"
#include "values.h"

namespace zpoll {

namespace {

constexpr std::size_t kSeparator = 2;
constexpr std::size_t kNarrowestValue = 8;
constexpr std::size_t kNarrowestLast = 4;

enum Column { kLabel, kValue, kAge, kReads, kFail, kLast, kColumns };
const char* const kHeads[kColumns] = {"VARIABLE", "VALUE", "AGE",
                                      "READS",    "FAIL",  "LAST"};
const bool kRightAligned[kColumns] = {false, false, true, true, true, false};

using Cells = std::vector<std::string>;

// A text in at most `width` characters; a cut one ends in '~'.
std::string Cut(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  if (width == 0) return "";
  return text.substr(0, width - 1) + "~";
}

std::string Fit(const std::string& text, std::size_t width, bool right) {
  const std::string t = Cut(text, width);
  const std::string pad(width - t.size(), ' ');
  return right ? pad + t : t + pad;
}

bool LineGone(const Table& table) { return table.lineGoneAt >= 0; }

// A value the last exchanges could not confirm.
bool Stale(const VariableState& s, const Table& table) {
  return s.hasValue && (LineGone(table) || ZumikResultIsFailure(s.lastCode) ||
                        !s.unsent.empty());
}

// The last read's result; one a gateway did not send has no code to name.
std::string LastResult(const VariableState& s) {
  if (!s.unsent.empty()) return "not sent";
  return s.lastCode < 0 ? "-" : ResultName(s.lastCode);
}

Cells RowCells(const VariableState& s, const Table& table, double now) {
  const double age = s.updatedAt < 0 ? -1 : now - s.updatedAt;
  const bool hex = table.hex;
  return {s.var.label + (Stale(s, table) ? "*" : ""),
          s.hasValue ? ValueText(s.var, s.bytes, hex) : "-",
          FormatAge(age),
          std::to_string(s.reads),
          std::to_string(s.failures),
          LastResult(s)};
}

std::string JobLine(const Job& job, bool hex) {
  const bool ok = job.state == Job::kDone;
  if (job.kind == Job::kScan)
    return "station " + std::to_string(job.var.station) + "  " +
           (ok ? "answers  " + Milliseconds(job.roundTripMs) +
                     (job.reason.empty() ? "" : ", " + job.reason)
               : job.reason);
  std::string value;
  if (job.kind == Job::kWrite)
    value = FormatSingles(job.written.empty() ? job.values : job.written);
  else if (ok)
    value = ValueText(job.var, job.bytes, hex);
  std::string line = std::string(JobOp(job)) + "  " + job.var.label + "  " +
                     value + (value.empty() ? "" : "  ") +
                     (ok ? "ok" : "failed");
  if (!job.reason.empty()) line += ": " + job.reason;
  return line;
}

std::size_t Total(const std::vector<std::size_t>& widths,
                  const std::vector<bool>& shown) {
  std::size_t total = 0, columns = 0;
  for (int c = 0; c < kColumns; ++c)
    if (shown[std::size_t(c)]) {
      total += widths[std::size_t(c)];
      ++columns;
    }
  return columns > 0 ? total + kSeparator * (columns - 1) : 0;
}

// Narrows the value and the last column, then leaves out columns, until
// the rows fit the width.
void Narrow(std::size_t width, std::vector<std::size_t>* w,
            std::vector<bool>* shown) {
  auto shrink = [&](Column c, std::size_t narrowest) {
    std::size_t& cw = (*w)[std::size_t(c)];
    const std::size_t total = Total(*w, *shown);
    if (total > width && cw > narrowest)
      cw -= std::min(cw - narrowest, total - width);
  };
  shrink(kValue, kNarrowestValue);
  shrink(kLast, kNarrowestLast);
  for (Column c : {kLast, kAge, kReads}) {
    if (Total(*w, *shown) <= width) return;
    (*shown)[std::size_t(c)] = false;
  }
}

// Without variables (one-shot reads, writes, a scan) there are no passes
// and no columns.
std::string Header(const Table& table, double now) {
  std::string header = table.header;
  if (!table.rows.empty()) header += "  pass " + std::to_string(table.passes);
  if (LineGone(table))
    header += "  line gone " + FormatAge(now - table.lineGoneAt);
  for (const VariableState& s : table.rows)
    if (Stale(s, table)) return header + "  * stale";
  return header;
}

}  // namespace

std::vector<std::string> TableLines(const Table& table, double now, int width) {
  std::vector<Cells> rows;
  std::vector<std::size_t> w(kColumns, 0);
  std::vector<bool> shown(kColumns, true);
  for (int c = 0; c < kColumns; ++c)
    w[std::size_t(c)] = std::string(kHeads[c]).size();
  for (const VariableState& s : table.rows) {
    rows.push_back(RowCells(s, table, now));
    for (int c = 0; c < kColumns; ++c)
      w[std::size_t(c)] =
          std::max(w[std::size_t(c)], rows.back()[std::size_t(c)].size());
  }
  const std::size_t limit = width > 0 ? std::size_t(width) : std::string::npos;
  if (width > 0) Narrow(limit, &w, &shown);

  auto line = [&](const Cells& cells) {
    std::string text;
    for (int c = 0; c < kColumns; ++c) {
      if (!shown[std::size_t(c)]) continue;
      if (!text.empty()) text += std::string(kSeparator, ' ');
      text += Fit(cells[std::size_t(c)], w[std::size_t(c)], kRightAligned[c]);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return Cut(text, limit);
  };

  std::vector<std::string> lines;
  lines.push_back(Cut(Header(table, now), limit));
  if (!rows.empty()) lines.push_back(line(Cells(kHeads, kHeads + kColumns)));
  for (const Cells& cells : rows) lines.push_back(line(cells));
  for (const Job& job : table.jobs)
    lines.push_back(Cut(JobLine(job, table.hex), limit));
  return lines;
}

int ColumnsFromEnvironment() {
  const char* columns = std::getenv("COLUMNS");
  const int n = columns != nullptr ? std::atoi(columns) : 0;
  return n > 0 ? n : 0;
}

int TerminalWidth(int fallback) {
  winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return int(ws.ws_col);
  return fallback;
}

}  // namespace zpoll
