// What the request frames and the judging of their answers share: the
// control characters, the sizes of frames and answers, the shape of the
// answer a frame expects, and the two block checks. This is the one header
// that src/frames and src/decode have in common.
#ifndef ZUMIK_FRAMES_WIRE_H
#define ZUMIK_FRAMES_WIRE_H

#include <cstdint>

constexpr char kEot = 0x04;
constexpr char kEnq = 0x05;
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAck = 0x06;

constexpr int kPollFrameSize = 8;
constexpr int kPollMnemonicAt = 5;   // poll frame bytes 5 and 6
constexpr int kPollAnswerSize = 10;  // STX, 2 mnemonic, 5 value, ETX, check
constexpr int kPollAnswerMnemonicAt = 1;  // answer bytes 1 and 2
constexpr int kPollValueOffset = 3;
constexpr int kPollValueSize = 5;
constexpr int kWriteFrameSize = 15;
constexpr int kWriteAnswerSize = 1;    // ACK
constexpr int kBinaryHeaderSize = 21;  // length byte and 20 header bytes
constexpr int kBinaryReadFrameSize = kBinaryHeaderSize + 1;
constexpr int kBinaryWriteAnswerSize = 8;
constexpr int kBinaryValueOffset = 3;

// The frame families, told apart by size: ASCII frames are 8 or 15 bytes,
// binary frames at least 22.
enum class FrameFamily { kPoll, kAsciiWrite, kBinary };

inline FrameFamily FamilyOfFrame(int frameSize) {
  if (frameSize >= kBinaryReadFrameSize) return FrameFamily::kBinary;
  return frameSize == kWriteFrameSize ? FrameFamily::kAsciiWrite
                                      : FrameFamily::kPoll;
}

// What a frame expects back: the answer's size (-1: any size) and where its
// value field lies.
struct AnswerShape {
  int expectedLength;
  int valueOffset;
  int valueLength;
};

// Sum of the first count bytes, each 0 to 255; callers keep the low 8 bits.
int ByteSum(const unsigned char* bytes, std::uint16_t count);

// XOR of the first count bytes (the first byte alone for a count of 1).
unsigned char XorCheck(const unsigned char* bytes, std::uint16_t count);

#endif  // ZUMIK_FRAMES_WIRE_H
