// Control characters and sizes of the frames and their answers.
#ifndef ZUMIK_FRAMES_FRAME_CONSTANTS_H
#define ZUMIK_FRAMES_FRAME_CONSTANTS_H

constexpr char kEot = 0x04;
constexpr char kEnq = 0x05;
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAck = 0x06;

constexpr int kPollFrameSize = 8;
constexpr int kPollAnswerSize = 10;  // STX, 2 mnemonic, 5 value, ETX, check
constexpr int kPollValueOffset = 3;
constexpr int kPollValueSize = 5;
constexpr int kWriteFrameSize = 15;
constexpr int kWriteAnswerSize = 1;    // ACK
constexpr int kBinaryHeaderSize = 21;  // length byte and 20 header bytes
constexpr int kBinaryReadFrameSize = kBinaryHeaderSize + 1;
constexpr int kBinaryWriteAnswerSize = 8;
constexpr int kBinaryValueOffset = 3;

// ASCII frames are 8 or 15 bytes, binary frames at least 22.
inline bool IsBinaryFrame(int frameSize) {
  return frameSize >= kBinaryReadFrameSize;
}

#endif  // ZUMIK_FRAMES_FRAME_CONSTANTS_H
