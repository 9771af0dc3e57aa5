/*
 * Checks that a scanner cuts a byte stream into request frames of two families, ASCII and binary.
 * The frames are built once as constants and pinned byte by byte, so the scanning tests can use
 * them both as input and as the expected result. Each table case gets a fresh scanner, which is
 * drained after every piece; then the frames, the noise count and the bytes still held are
 * compared.
 */
#include "frame_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using instrument::Bytes;
using instrument::FrameScanner;

// Reads two digits at every third position, so exactly one character must part the pairs. The last
// pair needs none after it, and empty text gives no bytes.
Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
    b += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return b;
}

instrument::Request BinaryHeader(int kind, int count, const Bytes& payload) {
  instrument::Request r;
  r.hostWord0 = 1;
  r.kind = kind;
  r.station = 3;
  r.start = 100;
  r.count = count;
  r.payload = payload;
  return r;
}

// These stand above kCases because its initialiser copies them, and constants in one file are
// initialised from top to bottom.
const Bytes kPoll = instrument::PollRequest(12, 0);
const Bytes kWrite = instrument::WriteRequest(1, 2, "100.0");
const Bytes kRead = instrument::BinaryRequest(BinaryHeader(0, 4, ""));
const Bytes kBinaryWrite =
    instrument::BinaryRequest(BinaryHeader(1, 2, FromHex("00 00 C8 42")));

// Takes the frame by value, so the shared constants stay intact. Flipping one bit always changes
// the byte and keeps the length; at must lie inside the frame.
Bytes Flipped(Bytes frame, std::size_t at) {
  frame[at] = char(frame[at] ^ 0x01);
  return frame;
}

// The request frames are byte for byte those the driver sends.
TEST(RequestFrames, MatchTheDriversBytes) {
  EXPECT_EQ(kPoll, FromHex("04 31 31 32 32 50 56 05"));
  // Station 123 has 12 tens, sent as the letter C, and 3 units; each digit goes out twice.
  EXPECT_EQ(instrument::PollRequest(123, 2),
            FromHex("04 43 43 33 33 53 50 05"));
  EXPECT_EQ(kWrite, FromHex("04 30 30 31 31 02 53 50 31 30 30 2E 30 03 2F"));
  // The first byte is the whole frame's length, hex 16 = 22. The last is the sum of the others
  // modulo 256: 16 + 01 + 03 + 64 + 04 = 82 in hex.
  EXPECT_EQ(kRead, FromHex("16 01 00 00 03 00 00 00 00 00 64 00 04 00 00 00 "
                           "00 00 00 00 00 82"));
  EXPECT_EQ(kBinaryWrite,
            FromHex("1A 01 01 00 03 00 00 00 00 00 64 00 02 00 00 00 00 00 "
                    "00 00 00 00 00 C8 42 8F"));
}

// A piece that is the empty string stands for a quiet line.
const Bytes kIdle;

// In each row the frame lengths, noise and pending add up to the bytes fed: 8 + 1 + 15 = 24 for
// the broken poll and the write give 15 in frames and 9 of noise.
struct ScanCase {
  const char* name;
  std::vector<Bytes> pieces;
  std::vector<Bytes> frames;
  std::uint64_t noise;
  std::size_t pending;
};

std::vector<Bytes> OneByOne(const Bytes& stream) {
  std::vector<Bytes> pieces;
  for (char c : stream) pieces.emplace_back(1, c);
  return pieces;
}

// The junk 16 00 00 claims 22 bytes, so it reaches over the first 19 of kRead. The cut at 19
// completes that false frame while the real one still lacks 3 bytes. Flips at 21 and 14 hit the
// check bytes: such frames are still returned, not counted as noise.
const ScanCase kCases[] = {
    {"one frame in one piece", {kPoll}, {kPoll}, 0, 0},
    {"frames byte by byte",
     OneByOne(kPoll + kRead + kWrite),
     {kPoll, kRead, kWrite},
     0,
     0},
    {"both families back to back",
     {kPoll + kWrite + kRead + kBinaryWrite},
     {kPoll, kWrite, kRead, kBinaryWrite},
     0,
     0},
    {"noise before and between frames",
     {"xy" + kPoll + FromHex("FF 00 13") + kRead},
     {kPoll, kRead},
     5,
     0},
    {"a stray EOT before a poll", {"\x04" + kPoll}, {kPoll}, 1, 0},
    {"noise inside a frame costs that frame only",
     {kPoll.substr(0, 3) + "#" + kPoll.substr(3) + kWrite},
     {kWrite},
     9,
     0},
    {"a partial frame waits for its rest", {kPoll.substr(0, 5)}, {}, 0, 5},
    {"the rest completes it",
     {kPoll.substr(0, 5), kPoll.substr(5)},
     {kPoll},
     0,
     0},
    {"junk like a binary write's start before a poll",
     {FromHex("30 01 01") + kPoll},
     {kPoll},
     3,
     0},
    {"junk like a binary length after a frame waits",
     {kPoll + FromHex("30 00 01")},
     {kPoll},
     0,
     3},
    {"and goes when the line is quiet",
     {kPoll + FromHex("30 00 01"), kIdle},
     {kPoll},
     3,
     0},
    {"a frame broken by a quiet line is lost",
     {kPoll.substr(0, 4), kIdle, kPoll.substr(4), kIdle},
     {},
     8,
     0},
    {"junk with a read frame's length before a read frame",
     {FromHex("16 00 00") + kRead},
     {kRead},
     3,
     0},
    {"the same with the read frame in two pieces",
     {FromHex("16 00 00") + kRead.substr(0, 19), kRead.substr(19)},
     {kRead},
     3,
     0},
    {"a binary frame with a bad checksum, then a poll",
     {Flipped(kRead, 21) + kPoll},
     {Flipped(kRead, 21), kPoll},
     0,
     0},
    {"a bad binary frame alone goes once the line is quiet",
     {Flipped(kRead, 21), kIdle},
     {Flipped(kRead, 21)},
     0,
     0},
    {"a write frame with a bad block check is still a frame",
     {Flipped(kWrite, 14)},
     {Flipped(kWrite, 14)},
     0,
     0},
    {"a station with a letter for its tens",
     {instrument::PollRequest(123, 2)},
     {instrument::PollRequest(123, 2)},
     0,
     0},
};

TEST(FrameScanner, FindsFramesInTheStream) {
  for (const ScanCase& c : kCases) {
    SCOPED_TRACE(c.name);
    FrameScanner scanner;
    std::vector<Bytes> frames;
    for (const Bytes& piece : c.pieces) {
      if (piece.empty())
        scanner.LineIdle();
      else
        scanner.Feed(piece);
      Bytes frame;
      while (scanner.Next(&frame)) frames.push_back(frame);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(scanner.NoiseBytes(), c.noise);
    EXPECT_EQ(scanner.Pending(), c.pending);
  }
}

// Noise of any byte value in front of a frame costs nothing but itself,
// also when it reads as a binary length and kind.
TEST(FrameScanner, SkipsAnyNoiseByteBeforeAFrame) {
  // Three copies fill both the length and the kind byte. After a single one, kRead's own second
  // byte, 01, lands where the kind goes: 1A then looks like a 26-byte write of which 23 bytes
  // came, and kRead must still come out without LineIdle.
  for (std::size_t size : {1, 3}) {
    for (int v = 0; v < 256; ++v) {
      SCOPED_TRACE(testing::Message() << size << " x " << v);
      FrameScanner scanner;
      scanner.Feed(Bytes(size, char(v)) + kRead);
      std::vector<Bytes> frames;
      Bytes frame;
      while (scanner.Next(&frame)) frames.push_back(frame);
      EXPECT_EQ(frames, std::vector<Bytes>{kRead});
      EXPECT_EQ(scanner.NoiseBytes(), size);
    }
  }
}

}  // namespace
