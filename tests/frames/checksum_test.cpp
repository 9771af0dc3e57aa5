/*
 * Checks the arithmetic that frames are built from against values worked out by hand: byte sum,
 * XOR check, digit characters and two-letter codes. The sum and XOR tests share one constant poll
 * answer that ends in its own check byte. Nothing is modified, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "frames/digits.h"
#include "frames/mnemonic.h"
#include "frames/wire.h"

namespace {

const unsigned char kPollAnswer[] = {0x02, 0x50, 0x56, 0x20, 0x31,
                                     0x32, 0x2E, 0x35, 0x03, 0x3D};

TEST(ByteSum, SumsUnsignedBytes) {
  const unsigned char ff[] = {0xFF, 0xFF};
  EXPECT_EQ(ByteSum(ff, 0), 0);
  EXPECT_EQ(ByteSum(ff, 2), 510);
  EXPECT_EQ(ByteSum(ff, 2) & 0xFF, 0xFE);
  EXPECT_EQ(ByteSum(kPollAnswer, 3), 0x02 + 0x50 + 0x56);
}

TEST(XorCheck, CoversExactlyTheCount) {
  EXPECT_EQ(XorCheck(kPollAnswer + 1, 1), 0x50);
  // The poll answer's check byte is the XOR of bytes 1 to 8.
  EXPECT_EQ(XorCheck(kPollAnswer + 1, 8), kPollAnswer[9]);
  // Leaving out the closing 0x03 gives 0x3E instead of 0x3D, so a count that is one short shows.
  EXPECT_NE(XorCheck(kPollAnswer + 1, 7), kPollAnswer[9]);
}

TEST(HexDigit, DigitsLettersAndBeyond) {
  const struct {
    int value;
    int character;
  } rows[] = {{0, '0'},  {9, '9'},  {10, 'A'},  {15, 'F'},
              {16, 'G'}, {12, 'C'}, {-1, 0x2F}, {-9, 0x27}};
  for (const auto& row : rows)
    EXPECT_EQ(static_cast<unsigned char>(HexDigit(row.value)), row.character)
        << "value " << row.value;
}

TEST(MnemonicCode, TableAndOutOfRange) {
  EXPECT_EQ(MnemonicCode(0), 0x5056);   // PV
  EXPECT_EQ(MnemonicCode(2), 0x5350);   // SP
  EXPECT_EQ(MnemonicCode(20), 0x4862);  // Hb
  EXPECT_EQ(MnemonicCode(21), 0x4C63);  // Lc
  EXPECT_EQ(MnemonicCode(45), 0x7438);  // t8
  for (int bad : {46, 1000, -1, -46}) EXPECT_EQ(MnemonicCode(bad), 0) << bad;
}

TEST(MnemonicCode, GroupsOfThreeFromIndex22) {
  // k = 1 covers indexes 22 to 24 (r1, l1, t1); k = 8 ends at 45, and 46 already gives 0.
  for (int k = 1; k <= 8; ++k) {
    EXPECT_EQ(MnemonicCode(19 + 3 * k), 0x7230 + k) << "r" << k;
    EXPECT_EQ(MnemonicCode(20 + 3 * k), 0x6C30 + k) << "l" << k;
    EXPECT_EQ(MnemonicCode(21 + 3 * k), 0x7430 + k) << "t" << k;
  }
}

}  // namespace
