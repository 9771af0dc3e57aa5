/*
 * Turns request frames into Request fields and builds requests and answers from such fields,
 * keeping no state between calls. ParseRequest tells the frame families apart by size and marker
 * bytes before it judges the check, so a damaged frame still comes back with its type and fields.
 * The builders append in wire order and compute the check last, because it covers bytes already in
 * place. Parsing and building share the same XOR and sum helpers and mirror each other's offsets,
 * so a layout change must be made on both sides.
 */
#include "instrument.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace instrument {

namespace {

// A parameter's position here is its index everywhere else, so reordering renumbers parameters.
// Case matters: "HB" and "Hb" are different entries.
const char* const kNames[kParameterCount] = {
    "PV", "OP", "SP", "SL", "HA", "LA", "DA", "XP", "TI", "TD", "HB", "LB",
    "CH", "CC", "RG", "HS", "LS", "BP", "HO", "SR", "Hb", "Lc", "r1", "l1",
    "t1", "r2", "l2", "t2", "r3", "l3", "t3", "r4", "l4", "t4", "r5", "l5",
    "t5", "r6", "l6", "t6", "r7", "l7", "t7", "r8", "l8", "t8"};

// Where char is signed, a byte of 0x80 or more would otherwise widen to a negative number and
// spoil sums, shifts and comparisons.
unsigned char At(const Bytes& b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}

std::uint32_t BigEndian(const Bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | At(b, at + std::size_t(i));
  return v;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 0x37;  // tens of 10 and more
  return -1;
}

// Relies on ParseRequest having checked for at least 22 bytes: the fixed offsets and the payload
// length below have no checks of their own.
Request ParseBinary(const Bytes& f) {
  Request r;
  r.type = At(f, 2) == 1 ? FrameType::kBinaryWrite : FrameType::kBinaryRead;
  // The length byte must agree with the real size modulo 256, and the sum covers everything before
  // the last byte, the length byte included.
  r.checkOk = At(f, 0) == (f.size() & 0xFF) &&
              SumOf(f, 0, f.size() - 1) == At(f, f.size() - 1);
  r.hostWord0 = At(f, 1);
  r.kind = At(f, 2);
  r.tag = At(f, 3);
  r.station = At(f, 4);
  r.area = int(BigEndian(f, 5, 2));
  r.start = BigEndian(f, 7, 4);
  r.count = int(BigEndian(f, 11, 2));
  r.aux1 = BigEndian(f, 13, 4);
  r.aux2 = BigEndian(f, 17, 4);
  // 21 header bytes and one checksum surround the payload: a 30-byte frame yields 8 bytes, a
  // 22-byte one none.
  r.payload = f.substr(21, f.size() - 22);
  return r;
}

char StationDigit(int v) {
  return static_cast<char>(v <= 9 ? 0x30 + v : 0x37 + v);
}

Bytes AsciiHead(int station) {
  Bytes f(1, kEot);
  f.append(2, StationDigit(station / 10));
  f.append(2, StationDigit(station % 10));
  return f;
}

void AppendBigEndian(Bytes& b, std::uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i)
    b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

Bytes ParameterName(int index) {
  if (index < 0 || index >= kParameterCount) return "??";
  return kNames[index];
}

int ParameterIndex(char first, char second) {
  for (int i = 0; i < kParameterCount; ++i)
    if (kNames[i][0] == first && kNames[i][1] == second) return i;
  return -1;
}

unsigned char XorOf(const Bytes& b, std::size_t from, std::size_t to) {
  unsigned char x = 0;
  for (std::size_t i = from; i < to && i < b.size(); ++i) x ^= At(b, i);
  return x;
}

unsigned char SumOf(const Bytes& b, std::size_t from, std::size_t to) {
  unsigned sum = 0;
  for (std::size_t i = from; i < to && i < b.size(); ++i) sum += At(b, i);
  return static_cast<unsigned char>(sum & 0xFF);
}

int AsciiStation(const Bytes& f) {
  if (f.size() < 5 || f[1] != f[2] || f[3] != f[4]) return -1;
  const int tens = DigitValue(f[1]);
  const int units = DigitValue(f[3]);
  // DigitValue also accepts letters, which are valid for tens only: "CC33" gives 12 * 10 + 3 =
  // 123, while "33CC" is refused.
  if (tens < 0 || units < 0 || units > 9) return -1;
  return tens * 10 + units;
}

Request ParseRequest(const Bytes& f) {
  Request r;
  if (f.size() == kPollFrameSize && f[0] == kEot && f[7] == kEnq) {
    r.type = FrameType::kPoll;
    r.station = AsciiStation(f);
    r.parameter = ParameterIndex(f[5], f[6]);
    // A poll carries no block check, so readable station digits decide alone; an unknown mnemonic
    // shows only as parameter -1.
    r.checkOk = r.station >= 0;
    return r;
  }
  if (f.size() == kWriteFrameSize && f[0] == kEot && f[5] == kStx &&
      f[13] == kEtx) {
    r.type = FrameType::kWrite;
    r.station = AsciiStation(f);
    r.parameter = ParameterIndex(f[6], f[7]);
    r.valueText = f.substr(8, 5);
    // The XOR runs from the mnemonic through ETX, leaving out STX and the station digits.
    r.checkOk = r.station >= 0 && XorOf(f, 6, 14) == At(f, 14);
    return r;
  }
  if (f.size() >= kBinaryMinFrameSize && At(f, 2) <= 1) return ParseBinary(f);
  return r;
}

Bytes FormatValueField(double value) {
  // Written as a negated comparison because NaN fails every comparison: it enters here, is not
  // below 0 either, and becomes 0.
  if (!(value > -9999)) value = value < 0 ? -9999 : 0;  // NaN too
  if (value > 99999) value = 99999;
  // The limits below allow for rounding: 999.96 with one decimal would become "1000.0", six
  // characters, so it is printed as " 1000" instead.
  char text[16];
  // One decimal while it fits (-99.9 to 999.9); whole numbers beyond, the
  // minus sign in front of the digits.
  if (value < 999.95 && value > -99.95)
    std::snprintf(text, sizeof text, "%5.1f", value);
  else
    std::snprintf(text, sizeof text, "%5ld", std::lround(value));
  return Bytes(text, 5);
}

double ParseValueField(const Bytes& field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  return std::strtod(field.substr(i).c_str(), nullptr);
}

Bytes PollAnswer(int parameter, const Bytes& valueField) {
  Bytes a;
  a += kStx;
  a += ParameterName(parameter);
  a += valueField.substr(0, 5);
  // STX, mnemonic and value make 8 bytes; a shorter value is padded on the right so that ETX stays
  // at index 8.
  a.resize(8, ' ');
  a += kEtx;
  a += static_cast<char>(XorOf(a, 1, a.size()));
  return a;
}

Bytes BinaryReadAnswer(const Request& r, const Bytes& registerData) {
  // Two bytes per register: a count of 4 gives 8 data bytes and a 13-byte answer, however much
  // registerData holds.
  const std::size_t field = r.count > 0 ? 2 * std::size_t(r.count) : 0;
  Bytes a;
  a += kStx;
  a += static_cast<char>(r.station & 0xFF);
  a += static_cast<char>(r.count & 0xFF);
  Bytes data = registerData.substr(0, field);
  data.resize(field, '\0');
  a += data;
  a += kEtx;
  a += static_cast<char>(XorOf(a, 1, a.size()));
  return a;
}

Bytes BinaryWriteAnswer(const Request& r) {
  Bytes a;
  a += kAck;
  a += static_cast<char>(r.hostWord0 & 0xFF);
  a += static_cast<char>(r.kind & 0xFF);
  a += static_cast<char>(r.tag & 0xFF);
  a += static_cast<char>(r.station & 0xFF);
  a += static_cast<char>((r.count >> 8) & 0xFF);
  a += static_cast<char>(r.count & 0xFF);
  a += static_cast<char>(XorOf(a, 1, 7));
  return a;
}

Bytes PollRequest(int station, int parameter) {
  Bytes f = AsciiHead(station);
  f += ParameterName(parameter);
  f += kEnq;
  return f;
}

Bytes WriteRequest(int station, int parameter, const Bytes& valueText) {
  Bytes f = AsciiHead(station);
  f += kStx;
  f += ParameterName(parameter);
  Bytes value = valueText.substr(0, 5);
  // The block check below uses fixed offsets, which are right only when the value is exactly five
  // characters.
  value.resize(5, ' ');
  f += value;
  f += kEtx;
  f += static_cast<char>(XorOf(f, 6, 14));
  return f;
}

Bytes BinaryRequest(const Request& r) {
  // Holds the place of the length byte, which is known only once the payload is in.
  Bytes f(1, '\0');
  AppendBigEndian(f, std::uint32_t(r.hostWord0), 1);
  AppendBigEndian(f, std::uint32_t(r.kind), 1);
  AppendBigEndian(f, std::uint32_t(r.tag), 1);
  AppendBigEndian(f, std::uint32_t(r.station), 1);
  AppendBigEndian(f, std::uint32_t(r.area), 2);
  AppendBigEndian(f, r.start, 4);
  AppendBigEndian(f, std::uint32_t(r.count), 2);
  AppendBigEndian(f, r.aux1, 4);
  AppendBigEndian(f, r.aux2, 4);
  if (r.kind == 1) f += r.payload;
  // The added 1 counts the checksum still to come, so a read gives 21 + 1 = 22. This must precede
  // the sum, which includes the length byte.
  f[0] = static_cast<char>((f.size() + 1) & 0xFF);
  f += static_cast<char>(SumOf(f, 0, f.size()));
  return f;
}

}  // namespace instrument
