// The far end of the line: parsing request frames and building the answers an
// instrument gives. Shared by the simulator, the tests and the benchmarks; it
// knows nothing of the driver library.
#ifndef ZUMIK_TOOLS_INSTRUMENT_H
#define ZUMIK_TOOLS_INSTRUMENT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace instrument {

using Bytes = std::string;

// The wire constants below and the mnemonic table (kNames, instrument.cpp) are
// the far end's own, deliberately not shared with the library's src/frames: the
// simulator and the tests judge the library's frames by an instrument's reading
// of the line, so a fault in the library's constants shows up as a disagreement
// instead of being copied to both ends.
constexpr char kEot = 0x04;
constexpr char kEnq = 0x05;
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

constexpr int kParameterCount = 46;
constexpr std::size_t kPollFrameSize = 8;
constexpr std::size_t kWriteFrameSize = 15;
constexpr std::size_t kBinaryMinFrameSize = 22;
constexpr std::size_t kBinaryWriteAnswerSize = 8;

enum class FrameType { kNone, kPoll, kWrite, kBinaryRead, kBinaryWrite };

// One request frame, taken apart.
struct Request {
  FrameType type = FrameType::kNone;
  bool checkOk = false;  // block check or checksum correct
  int station = 0;       // ASCII: from the digit pairs; binary: byte 4
  int parameter = -1;    // ASCII: mnemonic index, -1 when unknown
  Bytes valueText;       // ASCII write: the five value characters
  // Binary header fields.
  int hostWord0 = 0;
  int kind = 0;
  int tag = 0;
  int area = 0;
  std::uint32_t start = 0;
  int count = 0;
  std::uint32_t aux1 = 0;
  std::uint32_t aux2 = 0;
  Bytes payload;
};

// The two mnemonic characters of a parameter index ("PV" for 0), or "??".
Bytes ParameterName(int index);
// The index of a mnemonic, or -1.
int ParameterIndex(char first, char second);

// XOR of bytes [from, to) of b.
unsigned char XorOf(const Bytes& b, std::size_t from, std::size_t to);
// Sum of bytes [from, to) of b, modulo 256.
unsigned char SumOf(const Bytes& b, std::size_t from, std::size_t to);

// Parses one whole frame. A frame that is none of the four gives kNone; a
// frame of the right shape with a bad check gives its type with checkOk
// false.
Request ParseRequest(const Bytes& frame);

// Station number from an ASCII frame's doubled digits (bytes 1 to 4), or -1
// when the pairs disagree or are no digits.
int AsciiStation(const Bytes& frame);

// The value as an instrument prints it: five characters, digits and one
// point, right-aligned behind blanks (" 12.5", "100.0", "12345"), a minus
// sign directly before the digits (" -1.5", "-12.5", " -250"). Values below
// -9999 print as -9999; above 99999 as 99999.
Bytes FormatValueField(double value);
// The number a value field stands for (blanks skipped), as the host reads it.
double ParseValueField(const Bytes& field);

// STX, mnemonic, the five value characters, ETX, XOR of bytes 1 to 8.
Bytes PollAnswer(int parameter, const Bytes& valueField);
// 2 x count + 5 bytes: STX, station, count, the register data (2 x count
// bytes, zero-filled or cut to size), ETX, XOR of all bytes but the first
// and the last. A count below 0 is taken as 0.
Bytes BinaryReadAnswer(const Request& request, const Bytes& registerData);
// ACK, hostWord0, kind, tag, station, count (2 bytes), XOR of bytes 1 to 6.
Bytes BinaryWriteAnswer(const Request& request);

// Request frames as a host sends them, for programs that talk to an
// instrument without the driver. Station digits as the driver writes them:
// tens above 9 become letters (station 123 is C, C, 3, 3).
Bytes PollRequest(int station, int parameter);
// valueText is sent as given, cut or padded with blanks to five characters.
Bytes WriteRequest(int station, int parameter, const Bytes& valueText);
// The header fields of request (its kind decides read or write; a write
// carries the payload), the length byte and the byte sum.
Bytes BinaryRequest(const Request& request);

}  // namespace instrument

#endif  // ZUMIK_TOOLS_INSTRUMENT_H
