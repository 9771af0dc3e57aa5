/*
 * Feeds request frames straight into sim::Simulator, with no serial port, and compares the answer
 * bytes with the station state behind them. Each test builds its own simulator, so writes and
 * totals from one never reach another. Frames come from the instrument helpers, some then damaged
 * by hand; Handle turns a frame and a time into a Reply, whose pieces are joined before the bytes
 * are checked. Find gives direct access to a station, which lets a test tell a wrong value from a
 * wrongly encoded one.
 */
#include "simulator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using instrument::Bytes;
using instrument::FrameType;
using sim::Simulator;

// The bytes an answer puts on the line, pieces joined.
Bytes Wire(const sim::Reply& reply) {
  Bytes all;
  for (const sim::Piece& p : reply.pieces) all += p.bytes;
  return all;
}

// Time stays at 0 for each call, so a test can send several frames and still compare an answer
// with the station's value read afterwards.
Bytes Answer(Simulator& s, const Bytes& frame) {
  return Wire(s.Handle(frame, 0));
}

// start counts four-byte addresses but count counts two-byte registers: start 2 with count 4
// covers addresses 2 and 3 and takes an eight-byte payload.
instrument::Request Binary(int kind, int station, int area, std::uint32_t start,
                           int count, const Bytes& payload = "") {
  instrument::Request r;
  r.kind = kind;
  r.station = station;
  r.area = area;
  r.start = start;
  r.count = count;
  r.payload = payload;
  return r;
}

// The XOR starts at byte 1, leaving out the start byte, and stops before the last byte, which
// holds the check. The size test comes first because back() needs a non-empty answer. Without the
// cast, a check byte of 0x80 or more would compare as negative where char is signed.
bool BlockCheckOk(const Bytes& answer) {
  return answer.size() >= 3 &&
         instrument::XorOf(answer, 1, answer.size() - 1) ==
             static_cast<unsigned char>(answer.back());
}

// Every one of the 46 parameters answers with its mnemonic, its value in
// five characters at bytes 3 to 7 and a block check over bytes 1 to 8.
TEST(Simulator, PollAnswersEveryParameter) {
  Simulator s(sim::SimConfig{});
  for (int index = 0; index < instrument::kParameterCount; ++index) {
    SCOPED_TRACE(instrument::ParameterName(index));
    const Bytes answer = Answer(s, instrument::PollRequest(1, index));
    // Fatal on a wrong size, since the lines below index up to byte 8.
    ASSERT_EQ(answer.size(), 10u);
    EXPECT_EQ(answer[0], instrument::kStx);
    EXPECT_EQ(answer.substr(1, 2), instrument::ParameterName(index));
    EXPECT_EQ(answer[8], instrument::kEtx);
    EXPECT_TRUE(BlockCheckOk(answer));
    // A field such as " 12.5" has one decimal, so rounding alone can shift the value by up to
    // 0.05.
    EXPECT_NEAR(instrument::ParseValueField(answer.substr(3, 5)),
                s.Find(1)->Parameter(index), 0.05);
  }
}

TEST(Simulator, StaysSilentForWhatNoStationAnswers) {
  sim::SimConfig config;
  config.stations = {1, 2, 123};
  Simulator s(config);
  Bytes unknown = instrument::PollRequest(1, 0);
  // The mnemonic sits at offset 5 in a poll frame, but at offset 6 in a write frame.
  unknown.replace(5, 2, "ZZ");
  Bytes badSum = instrument::BinaryRequest(Binary(0, 1, 0, 0, 2));
  // Flipping a bit is certain to change the byte, whatever the checksum was; a fixed replacement
  // could happen to match it.
  badSum.back() = char(badSum.back() ^ 0x40);
  const struct {
    const char* name;
    Bytes frame;
  } silent[] = {
      {"unknown mnemonic", unknown},
      {"station not configured", instrument::PollRequest(3, 0)},
      {"binary frame for a station not configured",
       instrument::BinaryRequest(Binary(0, 7, 0, 0, 2))},
      {"binary frame with a bad checksum", badSum},
  };
  for (const auto& c : silent) {
    SCOPED_TRACE(c.name);
    const sim::Reply reply = s.Handle(c.frame, 0);
    EXPECT_TRUE(reply.pieces.empty());
    EXPECT_FALSE(reply.silence.empty());
  }
  // Stations 3 and 7 make the two; the unknown mnemonic counts under neither heading. The totals
  // are read before station 123 is polled, because that poll is answered.
  EXPECT_EQ(s.totals().otherStation, 2u);
  EXPECT_EQ(s.totals().badCheck, 1u);
  EXPECT_EQ(s.totals().answers, 0u);
  // Station 123 comes with a letter for its tens and is answered.
  EXPECT_EQ(Answer(s, instrument::PollRequest(123, 2)).size(), 10u);
}

TEST(Simulator, WriteIsAcknowledgedAndTaken) {
  Simulator s(sim::SimConfig{});
  EXPECT_EQ(Answer(s, instrument::WriteRequest(1, 2, "123.4")),
            Bytes(1, '\x06'));
  EXPECT_EQ(Answer(s, instrument::PollRequest(1, 2)).substr(3, 5), "123.4");
  // The other station keeps its own value.
  EXPECT_NE(s.Find(2)->Parameter(2), 123.4);
}

TEST(Simulator, WriteThatCannotBeTakenIsRefused) {
  Bytes badCheck = instrument::WriteRequest(1, 2, "200.0");
  // Byte 14 is the block check of a write frame, the XOR of bytes 6 to 13.
  badCheck[14] = char(badCheck[14] ^ 0x01);
  Bytes unknown = instrument::WriteRequest(1, 2, "200.0");
  unknown.replace(6, 2, "ZZ");
  // The check is made valid again, so that the mnemonic is the only reason left to refuse the
  // frame.
  unknown[14] = char(instrument::XorOf(unknown, 6, 14));
  const struct {
    const char* name;
    Bytes frame;
  } refused[] = {
      {"bad block check", badCheck},
      {"unknown mnemonic", unknown},
      {"value with a sign", instrument::WriteRequest(1, 2, " -1.5")},
      {"value with two points", instrument::WriteRequest(1, 2, "1.2.3")},
      {"value of blanks", instrument::WriteRequest(1, 2, "     ")},
  };
  Simulator s(sim::SimConfig{});
  const double before = s.Find(1)->Parameter(2);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // A refused write gets the single byte NAK, even for an unknown mnemonic, where a poll gets
    // silence.
    EXPECT_EQ(Answer(s, c.frame), Bytes(1, '\x15'));
  }
  EXPECT_EQ(s.Find(1)->Parameter(2), before);
}

// Area 0 address a is parameter a as a single, least significant byte
// first; an odd count is zero-filled to two bytes a register.
TEST(Simulator, BinaryReadReturnsTheRegisterImage) {
  Simulator s(sim::SimConfig{});
  const Bytes answer =
      Answer(s, instrument::BinaryRequest(Binary(0, 2, 0, 1, 5)));
  // Ten data bytes plus start byte, station, count, end byte and check. Address 1 fills bytes 3 to
  // 6, address 2 bytes 7 to 10, and the fifth register, only half an address, is bytes 11 and 12.
  ASSERT_EQ(answer.size(), 2 * 5 + 5u);
  EXPECT_EQ(answer[0], instrument::kStx);
  EXPECT_EQ(answer[1], 2);  // station
  EXPECT_EQ(answer[2], 5);  // count
  const sim::Station& station = *s.Find(2);
  EXPECT_EQ(answer.substr(3, 4), sim::SingleBytes(float(station.Parameter(1))));
  EXPECT_EQ(answer.substr(7, 4), sim::SingleBytes(float(station.Parameter(2))));
  EXPECT_EQ(answer.substr(11, 2), Bytes(2, '\0'));
  EXPECT_EQ(answer[13], instrument::kEtx);
  EXPECT_TRUE(BlockCheckOk(answer));
}

TEST(Simulator, BinaryWriteStoresThePayload) {
  Simulator s(sim::SimConfig{});
  // The appended literal must hold no zero byte, as it would end there.
  const Bytes payload = sim::SingleBytes(75.0f) + "\x01\x02\x03\x04";
  const auto write = Binary(1, 1, 0, 2, 4, payload);
  EXPECT_EQ(Answer(s, instrument::BinaryRequest(write)),
            instrument::BinaryWriteAnswer(write));
  // Address 2 is the setpoint; address 3 is parameter SL.
  EXPECT_EQ(Answer(s, instrument::PollRequest(1, 2)).substr(3, 5), " 75.0");
  // These bytes make a tiny positive single, about 1.5e-36, so clamping leaves it alone and the
  // comparison can be exact.
  EXPECT_EQ(s.Find(1)->Parameter(3),
            double(sim::SingleValue("\x01\x02\x03\x04")));

  // Outside the parameters the bytes are kept as they came.
  const auto far = Binary(1, 1, 3, 1000, 2, "\xDE\xAD\xBE\xEF");
  Answer(s, instrument::BinaryRequest(far));
  // Reads twice as many registers as were written: address 1000 returns its four bytes, and 1001,
  // never written, returns zeros.
  const Bytes back =
      Answer(s, instrument::BinaryRequest(Binary(0, 1, 3, 1000, 4)));
  EXPECT_EQ(back.substr(3, 8), Bytes("\xDE\xAD\xBE\xEF") + Bytes(4, '\0'));
  EXPECT_EQ(s.totals().binaryWrites, 2u);
  EXPECT_EQ(s.totals().binaryReads, 1u);
}

TEST(Simulator, WrongStationAnswersInPlaceOfTheOneAsked) {
  sim::SimConfig config;
  config.faults.push_back({sim::FaultKind::kWrong, 0, 1, -1});
  Simulator s(config);
  const sim::Reply reply =
      s.Handle(instrument::BinaryRequest(Binary(0, 1, 0, 0, 2)), 0);
  const Bytes answer = Wire(reply);
  ASSERT_EQ(answer.size(), 9u);
  // Both the station number and the value must be station 2's, although station 1 was asked.
  EXPECT_EQ(answer[1], 2);
  EXPECT_EQ(answer.substr(3, 4),
            sim::SingleBytes(float(s.Find(2)->Parameter(0))));
  // Fatal when empty, because the next lines dereference it.
  ASSERT_TRUE(reply.fault);
  EXPECT_EQ(reply.fault->kind, sim::FaultKind::kWrong);
  EXPECT_EQ(reply.fault->details.asStation, 2);
  EXPECT_EQ(s.totals().faults[std::size_t(sim::FaultKind::kWrong)], 1u);
}

TEST(Simulator, ProcessValueMovesWithTime) {
  Simulator s(sim::SimConfig{});
  const double start = s.Find(1)->Parameter(sim::kProcessValue);
  const double setpoint = s.Find(1)->Parameter(sim::kSetpoint);
  // The poll is sent only to carry the time, 30 s, into the simulator; its answer is not used.
  s.Handle(instrument::PollRequest(1, 0), 30.0);
  const double later = s.Find(1)->Parameter(sim::kProcessValue);
  // From 20 towards 100, for example, the value must be above 60 but below 100.5, the half unit
  // being room for noise.
  EXPECT_GT(later, start + 0.5 * (setpoint - start));
  EXPECT_LT(later, setpoint + 0.5);
}

}  // namespace
