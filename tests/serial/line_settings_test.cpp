// The RS-485 part of the line settings' grammar, and what the serial
// driver is asked for.
#include "line_settings.h"

#include <gtest/gtest.h>

#include "raw_line.h"

namespace {

using serial::Rs485Settings;

// The mode comes first and in any case, the delays follow in either order. Each delay may be given
// once; before=100 is accepted and before=101 is not. Off takes no delay.
TEST(Rs485Grammar, ReadsTheModeAndTheDelays) {
  const struct {
    const char* text;
    const char* settings;  // SettingsText of the result; null: refused
  } rows[] = {
      {"rts-on-send", "9600 8N1 RS-485 RTS on send, 0 ms before, 0 ms after"},
      {"RTS-After-Send,after=2",
       "9600 8N1 RS-485 RTS after send, 0 ms before, 2 ms after"},
      {"rts-on-send,after=1,before=100",
       "9600 8N1 RS-485 RTS on send, 100 ms before, 1 ms after"},
      {"off", "9600 8N1 RS-485 off"},
      {"", nullptr},
      {"on", nullptr},
      {"off,after=1", nullptr},
      {"rts-on-send,", nullptr},
      {"rts-on-send,before=101", nullptr},
      {"rts-on-send,before=-1", nullptr},
      {"rts-on-send,before=1,before=2", nullptr},
      {"rts-on-send,delay=1", nullptr},
      {"rts-on-send after=1", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    serial::LineSettings s;
    EXPECT_EQ(serial::ParseRs485(row.text, &s), row.settings != nullptr);
    if (row.settings) {
      EXPECT_EQ(serial::SettingsText(s), row.settings);
    } else {
      // A refused text must leave the mode untouched, even when its first part was good, as in
      // rts-on-send,before=101.
      EXPECT_EQ(s.rs485.mode, Rs485Settings::kAsFound);
    }
  }
  // Settings that were never given an RS-485 text print no such part, which keeps them apart from
  // an explicit off.
  EXPECT_EQ(serial::SettingsText(serial::LineSettings()), "9600 8N1");
}

TEST(Rs485Grammar, TheDriverIsAskedForWhatWasGiven) {
  Rs485Settings r;
  r.mode = Rs485Settings::kRtsOnSend;
  r.beforeMs = 3;
  r.afterMs = 7;
  // The flags are compared whole, so a stray bit fails too: enabled goes with exactly one of the
  // two RTS flags.
  serial_rs485 rs = serial::Rs485Struct(r);
  EXPECT_EQ(rs.flags, unsigned(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND));
  EXPECT_EQ(rs.delay_rts_before_send, 3u);
  EXPECT_EQ(rs.delay_rts_after_send, 7u);
  r.mode = Rs485Settings::kRtsAfterSend;
  EXPECT_EQ(serial::Rs485Struct(r).flags,
            unsigned(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND));
  // The delays are still 3 and 7 here; off must clear the flags regardless.
  r.mode = Rs485Settings::kOff;
  EXPECT_EQ(serial::Rs485Struct(r).flags, 0u);
}

// A network line's direction is its server's: refused before any open.
TEST(Rs485Grammar, ANetworkLineCannotTakeIt) {
  // The same settings pass for a device path and fail for both network kinds, so the refusal comes
  // from the line's name.
  serial::LineSettings s;
  ASSERT_TRUE(serial::ParseRs485("rts-on-send", &s));
  EXPECT_EQ(serial::CheckRs485("/dev/ttyS1", s), "");
  for (const char* line : {"tcp:10.0.0.5:4001", "rfc2217:[::1]:2217"})
    EXPECT_NE(serial::CheckRs485(line, s).find("switched by its device server"),
              std::string::npos)
        << line;
  // A network line is fine as long as no RS-485 mode was asked for.
  EXPECT_EQ(serial::CheckRs485("tcp:10.0.0.5:4001", serial::LineSettings()),
            "");
}

}  // namespace
