// Where an answer begins among the bytes that came back: noise and the
// late answers to other frames before it are skipped, and nothing else.
#include "answer_start.h"

#include <gtest/gtest.h>

#include "instrument.h"

namespace {

using instrument::Bytes;

// The first register is fixed at 10, so requests made here differ only in station and count.
instrument::Request BinaryRead(int station, int count) {
  instrument::Request r;
  r.kind = 0;
  r.tag = 1;
  r.station = station;
  r.start = 10;
  r.count = count;
  return r;
}

TEST(PollAnswerStart, SkipsWhatCannotBeginTheAnswer) {
  const Bytes poll = instrument::PollRequest(1, 0);  // PV of station 1
  const Bytes pv = instrument::PollAnswer(0, " 21.0");
  const Bytes sp = instrument::PollAnswer(2, " 45.0");
  const Bytes write = instrument::WriteRequest(1, 2, "045.0");
  const instrument::Request read = BinaryRead(1, 2);
  const Bytes binary = instrument::BinaryRequest(read);
  const Bytes data = instrument::BinaryReadAnswer(read, "ABCD");
  // Only the station differs from read, so the row that receives its answer shows that this alone
  // makes all 9 bytes noise.
  instrument::Request other = read;
  other.station = 2;
  instrument::Request store = read;
  store.kind = 1;
  store.payload = "ABCD";
  const Bytes binaryWrite = instrument::BinaryRequest(store);
  const Bytes ack = instrument::BinaryWriteAnswer(store);
  // The noise column counts the bytes to drop from the front of received. A poll answer here is 10
  // bytes (STX, two letters, five characters, ETX and a check byte), so sp + pv gives 10. 33 02 P
  // gives 1, because STX and P may still grow into the answer, while 33 02 Q gives 3, because Q
  // rules out PV and nothing left can begin it.
  const struct {
    const char* name;
    Bytes frame;
    Bytes received;
    std::size_t noise;
  } rows[] = {
      {"the answer alone", poll, pv, 0},
      {"nothing yet", poll, "", 0},
      {"noise first", poll, "\xC0\x40" + pv, 2},
      {"STX in the noise", poll, "\x33\x02\x8D" + pv, 3},
      {"a late answer to another parameter", poll, sp + pv, 10},
      {"a beginning still growing", poll, "\x33\x02P", 1},
      {"another mnemonic", poll, "\x33\x02Q", 3},
      {"write: ACK behind noise", write, "\x99\x06", 1},
      {"write: NAK", write, "\x15", 0},
      {"write: a poll answer is no answer", write, pv, 10},
      {"binary read", binary, data, 0},
      {"binary read behind noise", binary, "\x01\x02" + data, 2},
      {"binary read: another station answers", binary,
       instrument::BinaryReadAnswer(other, "ABCD"), 9},
      {"binary write", binaryWrite, ack, 0},
      {"binary write behind an ACK alone", binaryWrite, "\x06" + ack, 1},
      {"a frame of no known kind", "hello", "\x33" + pv, 0},
  };
  // EXPECT rather than ASSERT, so the rows after a failing one still run.
  for (const auto& row : rows)
    EXPECT_EQ(host::NoiseBeforeAnswer(row.frame, row.received), row.noise)
        << row.name;
}

}  // namespace
