// The live table on a terminal through an outage of the line: the ages keep
// growing, the rows whose values are old are marked, and the messages about
// the line are written above the table instead of tearing it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "poll/options.h"
#include "poll/report.h"

namespace {

// What a terminal shows for the bytes written to it: text, newlines,
// carriage returns, cursor up (ESC [ n A) and clear to the end (ESC [ J).
std::vector<std::string> Screen(const std::string& bytes) {
  // Starts with one empty row, so that rows[row] exists before the first byte.
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      int n = 0;
      while (j < bytes.size() &&
             std::isdigit(static_cast<unsigned char>(bytes[j])))
        n = 10 * n + (bytes[j++] - '0');
      // Moving up stops at the first row; without the min the unsigned row would wrap round. The
      // column stays as it is.
      if (j < bytes.size() && bytes[j] == 'A')
        row -= std::min<std::size_t>(row, std::size_t(n));
      // Cuts the current row at the cursor and drops the rows below it. The min keeps a row that
      // is shorter than the column from being lengthened.
      if (j < bytes.size() && bytes[j] == 'J') {
        rows[row].resize(std::min(rows[row].size(), column));
        rows.resize(row + 1);
      }
      // Leaves i on the byte that ended the number, and the loop steps past it. Any letter other
      // than A or J is swallowed without effect.
      i = j;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      std::string& r = rows[row];
      // Text overwrites in place: "xy" written at the start of "abcdef" leaves "xycdef", so
      // remains of an old table stay visible to the tests. Blanks fill the space up to a cursor
      // beyond the row's end.
      if (r.size() <= column) r.resize(column + 1, ' ');
      r[column++] = c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

class LiveTable : public ::testing::Test {
 protected:
  void SetUp() override {
    terminal_ = std::tmpfile();
    ASSERT_NE(terminal_, nullptr);
    options_.device = "/dev/ttyUSB0";
    options_.cyclic = {{"1:PV", 1, 0, 0, 2}, {"2:PV", 2, 0, 0, 2}};
  }
  void TearDown() override { std::fclose(terminal_); }

  // Replays everything written since the test began, so the result is the screen as it stands now,
  // not just the latest output.
  std::vector<std::string> Shown() {
    std::fflush(terminal_);
    std::string bytes;
    std::rewind(terminal_);
    // Reading on to the end of the file also puts the position back where the next output belongs,
    // and C allows writing after reading there. The int keeps EOF apart from a byte of 0xFF.
    for (int c; (c = std::fgetc(terminal_)) != EOF;) bytes += char(c);
    return Screen(bytes);
  }
  static std::string RowOf(const std::vector<std::string>& screen,
                           const std::string& label) {
    for (const std::string& row : screen)
      if (row.rfind(label, 0) == 0) return row;
    return "";
  }
  // Counts rows, not occurrences: a row that holds the text twice counts once.
  static int Count(const std::vector<std::string>& screen,
                   const std::string& text) {
    int n = 0;
    for (const std::string& row : screen)
      n += row.find(text) != std::string::npos;
    return n;
  }
  zpoll::VariableState Settled(std::size_t index, double at) {
    zpoll::VariableState s;
    s.var = options_.cyclic[index];
    s.index = index;
    s.reads = s.exchanges = 1;
    s.lastCode = ZUMIK_RESULT_DONE;
    s.hasValue = true;
    // The length is given because the bytes begin with zeros, which would end a C string at once.
    // Low byte first they are 0x41AC0000.
    s.bytes = std::string("\x00\x00\xac\x41", 4);  // 21.5
    s.updatedAt = at;
    return s;
  }

  std::FILE* terminal_ = nullptr;
  zpoll::Options options_;
};

TEST_F(LiveTable, AnOutageKeepsTheAgesGoingAndMarksTheOldValues) {
  // Both streams are the same file, so messages and table meet on one screen in the order they
  // were written.
  zpoll::Console console(terminal_, terminal_);
  auto reporter = zpoll::MakeReporter(options_, console, true, 100);
  reporter->VariableSettled(Settled(0, 1.0), ZUMIK_RESULT_DONE, 1.0);
  reporter->VariableSettled(Settled(1, 1.0), ZUMIK_RESULT_DONE, 1.0);
  reporter->PassDone(1);
  reporter->Tick(1.0);
  EXPECT_EQ(RowOf(Shown(), "1:PV").find('*'), std::string::npos);

  reporter->LineLost("/dev/ttyUSB0", "hang-up", true, 1.5);
  reporter->Tick(3.5);
  std::vector<std::string> screen = Shown();
  // The age runs from the last good value, not from the loss of the line: 3.5 - 1.0 = 2.5, and at
  // the next tick 7.0 - 1.0 = 6.0.
  EXPECT_NE(RowOf(screen, "1:PV").find("2.5s"), std::string::npos)
      << RowOf(screen, "1:PV");
  EXPECT_NE(RowOf(screen, "1:PV").find('*'), std::string::npos);
  reporter->Tick(7.0);
  screen = Shown();
  EXPECT_NE(RowOf(screen, "2:PV").find("6.0s"), std::string::npos)
      << RowOf(screen, "2:PV");

  reporter->LineBack("/dev/ttyUSB0", 5.0, 7.0);
  reporter->LineLost("/dev/ttyUSB0", "hang-up", true, 8.0);
  reporter->LineBack("/dev/ttyUSB0", 1.0, 9.0);
  // Just the first variable gets a new value, 0.1 s old at the tick that follows, so its mark has
  // to go.
  reporter->VariableSettled(Settled(0, 9.5), ZUMIK_RESULT_DONE, 9.5);
  reporter->Tick(9.6);
  screen = Shown();
  std::string all;
  for (const std::string& row : screen) all += row + "\n";
  // One table on the screen, and the messages above it, in their order.
  EXPECT_EQ(Count(screen, "zumik-poll  /dev/ttyUSB0"), 1) << all;
  EXPECT_EQ(Count(screen, "VARIABLE"), 1) << all;
  EXPECT_EQ(Count(screen, "has gone"), 2) << all;
  EXPECT_EQ(Count(screen, "is back"), 2) << all;
  EXPECT_EQ(Count(screen, "line gone"), 0) << all;
  // The first table was drawn at the top of the screen, so a message in row 0 shows that the table
  // was cleared to make room for it.
  EXPECT_NE(screen[0].find("has gone"), std::string::npos) << all;
  EXPECT_EQ(RowOf(screen, "1:PV").find('*'), std::string::npos) << all;
}

}  // namespace
