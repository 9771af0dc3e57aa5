/*
 * Checks both halves of the RFC 2217 settings exchange on plain byte strings, with no server
 * running. Line settings are turned into request bodies, and answer bodies are parsed and then
 * compared with the settings asked for. The bodies start at the command byte, without the telnet
 * framing around them.
 */
#include "com_port_option.h"

#include <gtest/gtest.h>

#include "scripted_server.h"

namespace {

using serial::LineSettings;

LineSettings Settings(int baud, int dataBits, char parity, int stopBits) {
  LineSettings s;
  s.baud = baud;
  s.dataBits = dataBits;
  s.parity = parity;
  s.stopBits = stopBits;
  return s;
}

// The requests come in a fixed order: baud, data size, parity, stop size. The baud rate takes four
// bytes, highest first, so 19200 (0x4B00) is sent as 00 00 4B 00.
TEST(ComPortOption, RequestsOfEachSetting) {
  const struct {
    LineSettings settings;
    const char* baud;
    const char* dataSize;
    const char* parity;
    const char* stopSize;
  } rows[] = {
      {Settings(19200, 7, 'E', 1), "01 00 00 4B 00", "02 07", "03 03", "04 01"},
      {Settings(9600, 8, 'N', 1), "01 00 00 25 80", "02 08", "03 01", "04 01"},
      {Settings(1000000, 8, 'O', 2), "01 00 0F 42 40", "02 08", "03 02",
       "04 02"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(serial::SettingsText(row.settings));
    EXPECT_EQ(rfc2217::SettingRequests(row.settings),
              (std::vector<std::string>{Hex(row.baud), Hex(row.dataSize),
                                        Hex(row.parity), Hex(row.stopSize)}));
  }
}

// An answer's code is the request's plus 100, so 0x65 answers 01.
TEST(ComPortOption, AnswersAndWhereTheyDepartFromTheRequest) {
  const LineSettings asked = Settings(19200, 7, 'E', 1);
  const struct {
    const char* body;
    bool isAnswer;
    const char* disagreement;
  } rows[] = {
      {"65 00 00 4B 00", true, ""},
      {"65 00 00 25 80", true, "the server set 9600 baud, not 19200 baud"},
      {"66 07", true, ""},
      {"66 08", true, "the server set 8 data bits, not 7 data bits"},
      {"67 03", true, ""},
      {"67 04", true, "the server set parity code 4, not even parity"},
      {"68 01", true, ""},
      {"68 03", true, "the server set 1.5 stop bits, not 1 stop bit"},
      // Notifications, a signature, and answers cut short or too long.
      {"6B 30", false, ""},
      {"6A 60", false, ""},
      {"64 41 42", false, ""},
      {"65 00 4B 00", false, ""},
      {"66 07 00", false, ""},
      {"", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    rfc2217::Answer answer;
    // Must hold before the comparison below, which needs a filled answer.
    ASSERT_EQ(rfc2217::ParseAnswer(Hex(row.body), &answer), row.isAnswer);
    if (row.isAnswer) {
      EXPECT_EQ(rfc2217::Disagreement(asked, answer), row.disagreement);
    }
  }
}

}  // namespace
