// The header's helpers read every result code the driver can give, and
// nothing else, the way the failure table defines them.
#include <gtest/gtest.h>

#include <string>

#include "zumik.h"

namespace {

// Codes that are no failure have group 0 and hostWord -1, because 0 is itself a host word, as code
// 11 shows.
struct CodeRow {
  int code;
  bool accepted, repeat, failure, foreign;
  int group, hostWord;
  const char* text;
};

TEST(ResultCodes, HelpersReadEachGroup) {
  // A failure code is its group's base plus 1 plus the host word: 22 is 10 + 1 + 11, and 182 is
  // 170 + 1 + 11. The base itself is no code, hence the rows 10 and 40, and the groups end with
  // word 11, hence 23 and 183. A foreign request's groups lie 100 higher.
  const CodeRow rows[] = {
      {0, false, true, false, false, 0, -1, "bad answer, sent again"},
      {1, true, false, false, false, 0, -1, "done"},
      {100, true, false, false, false, 0, -1, "foreign request done"},
      {11, false, false, true, false, 10, 0, "the answer failed the check"},
      {22, false, false, true, false, 10, 11, "the answer failed the check"},
      {41, false, false, true, false, 40, 0, "no answer"},
      {44, false, false, true, false, 40, 3, "no answer"},
      {73, false, false, true, false, 70, 2, "the answer had the wrong length"},
      {112, false, false, true, true, 110, 1,
       "foreign request: the answer failed the check"},
      {145, false, false, true, true, 140, 4, "foreign request: no answer"},
      {182, false, false, true, true, 170, 11,
       "foreign request: the answer had the wrong length"},
      // Next to the groups: no code of the driver.
      {10, false, false, false, false, 0, -1, "not a result code"},
      {23, false, false, false, false, 0, -1, "not a result code"},
      {40, false, false, false, false, 0, -1, "not a result code"},
      {101, false, false, false, false, 0, -1, "not a result code"},
      {183, false, false, false, false, 0, -1, "not a result code"},
      {-1, false, false, false, false, 0, -1, "not a result code"},
  };
  for (const CodeRow& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(ZumikResultIsAccepted(r.code), r.accepted);
    EXPECT_EQ(ZumikResultIsRepeat(r.code), r.repeat);
    EXPECT_EQ(ZumikResultIsFailure(r.code), r.failure);
    EXPECT_EQ(ZumikResultIsForeignFailure(r.code), r.foreign);
    EXPECT_EQ(ZumikResultFailureGroup(r.code), r.group);
    EXPECT_EQ(ZumikResultHostWord(r.code), r.hostWord);
    // Made a string so that the characters are compared; two char pointers would be compared by
    // address.
    EXPECT_EQ(std::string(ZumikResultText(r.code)), r.text);
  }
}

TEST(ResultCodes, EveryCodeIsExactlyOneOfTheThree) {
  int failures = 0;
  for (int code = -10; code < 300; ++code) {
    const int kinds = int(ZumikResultIsAccepted(code)) +
                      int(ZumikResultIsRepeat(code)) +
                      int(ZumikResultIsFailure(code));
    // At most one, since the range also covers numbers that are no code and count for none.
    EXPECT_LE(kinds, 1) << code;
    failures += ZumikResultIsFailure(code) ? 1 : 0;
  }
  // Foreign failures count as failures too, so the six groups are those at 10, 40, 70, 110, 140
  // and 170. The total shows a group of the wrong length even where no row above looks.
  EXPECT_EQ(failures, 6 * ZUMIK_FAIL_GROUP_SIZE);
}

}  // namespace
