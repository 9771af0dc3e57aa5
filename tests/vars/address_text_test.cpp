// Address texts are read as QString::toInt reads them in base 10, whichever
// way the reader takes.
#include "vars/address_text.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressText, ReadsWhatToIntReads) {
  const char16_t* const texts[] = {
      u"0",         u"7",          u"010",        u"000000000",  u"123456789",
      u"999999999", u"1234567890", u"2147483647", u"2147483648", u"0000000012",
      u"-5",        u"+5",         u" 5",         u"5 ",         u"",
      u"abc",       u"12a",        u"1.5",        u"0x10",       u"\u0663",
      u"\uff15",    u"-2147483648"};
  for (const char16_t* t : texts) {
    const QString text = QString::fromUtf16(t);
    EXPECT_EQ(ReadAddressText(text), text.toInt(nullptr, 10))
        << text.toStdString();
  }
  EXPECT_EQ(ReadAddressText(nullptr), 0);
}

}  // namespace
