// The lent line's messages as rows: what one side makes, the other reads
// back unchanged; what is no message is refused with why; a stream splits
// into messages, and a line longer than any message stops the reader.
#include "lend_protocol.h"

#include <gtest/gtest.h>

#include <ostream>

namespace host {
namespace lend {
namespace {

Variable Registers(int station, int area, int address, int count) {
  Variable v;
  v.station = station;
  v.area = area;
  v.address = address;
  v.count = count;
  return v;
}

// Blanks separate the fields, so the one inside the line's name travels as %20, and the percent
// sign itself as %25. The settings come last and keep their blank as it is.
TEST(LendProtocol, TheHelloReadsBackWithABlankInTheLine) {
  Hello h;
  h.binary = true;
  h.rawReads = true;
  h.line = "/dev/serial/by-id/usb adapter 100%";
  h.settings = "19200 8E1";
  const std::string m = HelloMessage(h);
  // The exact text is compared as well, since reading back alone would still pass if both
  // directions changed their format together.
  EXPECT_EQ(m,
            "zumik-lend 1 binary raw-reads "
            "/dev/serial/by-id/usb%20adapter%20100%25 19200 8E1\n");
  Hello back;
  std::string why;
  // The parsers take a message without its newline, which is how MessageReader hands it out.
  ASSERT_TRUE(ParseGreeting(m.substr(0, m.size() - 1), &back, &why)) << why;
  EXPECT_TRUE(back.binary);
  EXPECT_TRUE(back.rawReads);
  EXPECT_EQ(back.line, h.line);
  EXPECT_EQ(back.settings, h.settings);
}

struct GreetingRow {
  const char* name;
  const char* message;
  const char* why;
};

// GoogleTest finds this by the argument's namespace and prints the row's name instead of the raw
// bytes of its pointers.
void PrintTo(const GreetingRow& row, std::ostream* os) { *os << row.name; }

class Greetings : public ::testing::TestWithParam<GreetingRow> {};

// The reason after "refused" is passed on word for word, while a greeting that is not understood
// is quoted whole. The version 2 row differs from a good hello only in its number, so it must be
// reported as a version and not as an unknown format.
TEST_P(Greetings, AnythingButAHelloEndsTheToolsRunWithWhy) {
  Hello h;
  std::string why;
  EXPECT_FALSE(ParseGreeting(GetParam().message, &h, &why));
  EXPECT_EQ(why, GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Greetings,
    ::testing::Values(
        GreetingRow{"refused", "refused uid 1000 may not use this line",
                    "uid 1000 may not use this line"},
        GreetingRow{"another_program", "SSH-2.0-OpenSSH_9.2",
                    "no gateway's lent line: it says 'SSH-2.0-OpenSSH_9.2'"},
        GreetingRow{"another_version", "zumik-lend 2 ascii configured l 9600",
                    "the gateway speaks version 2 of the lent line, not 1"},
        GreetingRow{"unknown_frames", "zumik-lend 1 hex configured l 9600",
                    "the gateway's hello is not understood: 'zumik-lend 1 "
                    "hex configured l 9600'"}),
    [](const auto& row) { return std::string(row.param.name); });

// The fields are large on purpose: station 255 and address 65535 are the most that one and two
// bytes hold. The value travels as text, so -4.25e1 must come back spelled that way and not as
// -42.5; for a read it must stay empty.
TEST(LendProtocol, RequestsReadBack) {
  for (const Request::Kind kind : {Request::kRead, Request::kWrite}) {
    Request r;
    r.kind = kind;
    r.id = kLargestId;
    r.var = Registers(255, 3, 65535, 116);
    if (kind == Request::kWrite) r.number = "-4.25e1";
    const std::string m = RequestMessage(r);
    Request back;
    std::string why;
    ASSERT_TRUE(ParseRequest(m.substr(0, m.size() - 1), &back, &why)) << m;
    EXPECT_EQ(back.kind, kind);
    EXPECT_EQ(back.id, r.id);
    EXPECT_TRUE(back.var.SameAs(r.var));
    EXPECT_EQ(back.number, r.number);
  }
}

struct BadRequestRow {
  const char* name;
  const char* message;
};

void PrintTo(const BadRequestRow& row, std::ostream* os) { *os << row.name; }

class BadRequests : public ::testing::TestWithParam<BadRequestRow> {};

// Only the presence of a reason is checked, so its wording can change without touching the rows.
TEST_P(BadRequests, AreRefusedWithWhy) {
  Request r;
  std::string why;
  EXPECT_FALSE(ParseRequest(GetParam().message, &r, &why));
  EXPECT_FALSE(why.empty());
}

// The fields after the verb are id, station, area, address and count, with one blank between them.
// Most rows spoil a single thing in a good request such as read 1 1 0 0 2. The last one is refused
// although its four registers have room for two floats: a write carries one value.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadRequests,
    ::testing::Values(
        BadRequestRow{"empty", ""}, BadRequestRow{"unknown_verb", "poll 1"},
        BadRequestRow{"id_zero", "read 0 1 0 0 2"},
        BadRequestRow{"id_too_large", "read 1000000000 1 0 0 2"},
        BadRequestRow{"station_beyond_a_byte", "read 1 256 0 0 2"},
        BadRequestRow{"no_registers", "read 1 1 0 0 0"},
        BadRequestRow{"a_field_short", "read 1 1 0 0"},
        BadRequestRow{"a_field_more", "read 1 1 0 0 2 9"},
        BadRequestRow{"two_blanks", "read 1  1 0 0 2"},
        BadRequestRow{"negative_address", "read 1 1 0 -1 2"},
        BadRequestRow{"a_write_without_its_value", "write 1 1 0 0 2"},
        BadRequestRow{"a_write_of_words", "write 1 1 0 0 2 ten"},
        BadRequestRow{"a_write_of_two_values", "write 1 1 0 0 4 1 2"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LendProtocol, AnswersReadBack) {
  Answer x;
  x.kind = Answer::kExchange;
  x.id = 7;
  x.code = 41;
  x.sentAt = 1767139968.265123;
  x.roundTripMs = 18.75;
  // The length is given explicitly, which matters most for done.bytes below: built from a plain C
  // string, it would end at its first zero byte and be empty.
  x.sent = std::string("\x04\x30\x30\x31\x31PV\x05", 8);
  x.answer = "";
  Answer done;
  done.id = 7;
  done.code = 1;
  done.bytes = std::string("\x00\x00\xac\x41", 4);
  Answer failed;
  failed.kind = Answer::kFailed;
  failed.id = 8;
  // A newline inside the reason would end the message early, so it is sent as a question mark. The
  // reason therefore does not come back equal, and is checked apart from the loop.
  failed.reason = "reactor_temp is not\nwritable";
  for (const Answer& a : {x, done, failed}) {
    const std::string m = AnswerMessage(a);
    // The first newline found must be the last byte, or the reader would split one answer into two
    // messages.
    ASSERT_EQ(m.find('\n'), m.size() - 1) << m;
    Answer back;
    std::string why;
    ASSERT_TRUE(ParseAnswer(m.substr(0, m.size() - 1), &back, &why)) << why;
    EXPECT_EQ(back.kind, a.kind);
    EXPECT_EQ(back.id, a.id);
    EXPECT_EQ(back.code, a.code);
    // Near 1.77e9 seconds a double still resolves less than a microsecond, so this tolerance fails
    // if the text carries too few decimals.
    EXPECT_NEAR(back.sentAt, a.sentAt, 1e-6);
    EXPECT_NEAR(back.roundTripMs, a.roundTripMs, 1e-3);
    EXPECT_EQ(back.sent, a.sent);
    EXPECT_EQ(back.answer, a.answer);
    EXPECT_EQ(back.bytes, a.bytes);
  }
  Answer back;
  std::string why;
  const std::string m = AnswerMessage(failed);
  ASSERT_TRUE(ParseAnswer(m.substr(0, m.size() - 1), &back, &why));
  EXPECT_EQ(back.reason, "reactor_temp is not?writable");
  // An error message makes the parse fail like a malformed one, but its own text becomes the
  // reason.
  EXPECT_FALSE(ParseAnswer("error a write is 'write ...'", &back, &why));
  EXPECT_EQ(why, "a write is 'write ...'");
  // The bytes are written as hex digits, and g is none.
  EXPECT_FALSE(ParseAnswer("done 7 1 0g", &back, &why));
}

// A binary frame of 116 registers and its answer fit one message.
TEST(LendProtocol, TheLongestFramesFitAMessage) {
  Answer x;
  x.kind = Answer::kExchange;
  x.id = kLargestId;
  // At two bytes a register, 116 registers are 232 bytes of data, which leaves 8 of the 240 for
  // the frame around them. The id, time and round trip are large too, so that their digits count
  // towards the limit.
  x.sent = std::string(240, '\xff');
  x.answer = std::string(240, '\x01');
  x.sentAt = 4e9;
  x.roundTripMs = 600000;
  EXPECT_LE(AnswerMessage(x).size(), kLongestMessage);
}

TEST(LendProtocol, AStreamSplitsIntoMessagesAndAnEndlessLineStopsIt) {
  MessageReader reader;
  std::string m;
  // The 21 bytes are one whole message of 15 with its newline and the first 6 of the next. That
  // rest must be kept until the following Add completes it.
  reader.Add("read 1 1 0 0 2\nread 2", 21);
  ASSERT_TRUE(reader.Next(&m));
  EXPECT_EQ(m, "read 1 1 0 0 2");
  EXPECT_FALSE(reader.Next(&m));
  reader.Add(" 1 0 0 2\n", 9);
  ASSERT_TRUE(reader.Next(&m));
  EXPECT_EQ(m, "read 2 1 0 0 2");

  // Both messages have been taken, so the reader starts empty here. Exactly kLongestMessage bytes
  // without a newline are already too many.
  const std::string endless(kLongestMessage, 'x');
  reader.Add(endless.data(), endless.size());
  EXPECT_FALSE(reader.Next(&m));
  EXPECT_TRUE(reader.overflowed());
  // The overflow is final: neither the late newline nor the good message after it brings the
  // reader back.
  reader.Add("\nread 3 1 0 0 2\n", 16);
  EXPECT_FALSE(reader.Next(&m));
}

}  // namespace
}  // namespace lend
}  // namespace host
