// The live table fits any width: values shorten first, then the columns
// that matter least go, then lines are cut.
#include "table.h"

#include <gtest/gtest.h>

#include "values.h"

namespace {

zpoll::Table Sample() {
  zpoll::Table t;
  t.header = "zumik-poll  /dev/ttyUSB0  9600 8N1  binary  multi-station";
  for (int i = 0; i < 3; ++i) {
    host::VariableState s;
    s.var = {"12:0:" + std::to_string(10 * i) + ":8", 12, 0, 10 * i, 8};
    s.hasValue = i != 2;
    s.bytes = host::BytesFromSingles({1.25f, -2.5f, 1e6f, 0.1f});
    s.updatedAt = 1;
    s.reads = 12345;
    s.failures = i;
    s.lastCode = i == 2 ? ZUMIK_FAIL_NO_ANSWER + 1 : ZUMIK_RESULT_DONE;
    t.rows.push_back(s);
  }
  host::Job write;
  write.kind = host::Job::kWrite;
  write.var = t.rows[0].var;
  write.values = {1.5f, 2.5f, 3.5f, 4.5f};
  write.state = host::Job::kFailed;
  write.reason = "dropped after a failure on station 12";
  t.jobs.push_back(write);
  return t;
}

TEST(PollTableLayout, NoLineIsWiderThanTheTerminal) {
  const zpoll::Table t = Sample();
  const std::vector<std::string> wide = zpoll::TableLines(t, 2, 0);
  ASSERT_EQ(wide.size(), 6u);
  EXPECT_NE(wide[2].find("1.25 -2.5 1000000 0.1"), std::string::npos)
      << wide[2];
  EXPECT_NE(wide[4].find("no answer"), std::string::npos) << wide[4];
  for (int width = 1; width <= 120; ++width) {
    SCOPED_TRACE(width);
    const std::vector<std::string> lines = zpoll::TableLines(t, 2, width);
    ASSERT_EQ(lines.size(), wide.size());
    for (const std::string& line : lines) EXPECT_LE(line.size(), size_t(width));
  }
  // At a usual width the variable and the start of its value stay.
  const std::vector<std::string> narrow = zpoll::TableLines(t, 2, 40);
  EXPECT_EQ(narrow[2].rfind("12:0:0:8", 0), 0u) << narrow[2];
  EXPECT_NE(narrow[2].find("1.25"), std::string::npos) << narrow[2];
}

}  // namespace
