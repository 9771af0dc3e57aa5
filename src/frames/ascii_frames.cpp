#include "frames/ascii_frames.h"

#include "frames/digits.h"
#include "frames/float_payload.h"
#include "frames/mnemonic.h"

namespace {

// The five characters show 0.0 to 999.9; anything else (negative, 1000 and
// more, NaN) would reach the instrument as another value.
bool FitsWriteField(double value) { return value >= 0.0 && value < 1000.0; }

const unsigned char* Bytes(const QByteArray& a) {
  return reinterpret_cast<const unsigned char*>(a.constData());
}

// Bytes 0 to 4 of both frames: EOT and each station digit twice.
void PutStation(char* out, int station) {
  const char tens = HexDigit(station / 10);
  const char units = HexDigit(station % 10);
  out[0] = kEot;
  out[1] = out[2] = tens;
  out[3] = out[4] = units;
}

void PutMnemonic(char* out, int start) {
  const std::uint16_t code = MnemonicCode(start);
  out[0] = char(code >> 8);
  out[1] = char(code & 0xFF);
}

}  // namespace

bool EncodeAsciiPollFrame(const VarInfo& request, QByteArray& frame,
                          AnswerShape& shape) {
  if (!PollFrameFits(request.area)) return false;
  frame.resize(kPollFrameSize);
  char* out = frame.data();
  PutStation(out, request.station);
  PutMnemonic(out + kPollMnemonicAt, request.start);
  out[7] = kEnq;
  shape = {kPollAnswerSize, kPollValueOffset, kPollValueSize};
  return true;
}

bool PayloadFitsWriteField(const unsigned char* head, int size) {
  if (size <= 3) return true;
  return FitsWriteField(PayloadValue(head[0], head[1], head[2], head[3]));
}

bool EncodeAsciiWriteFrame(const VarInfo& request, QByteArray& frame,
                           AnswerShape& shape) {
  if (request.area != 0 || request.payload.size() <= 3) return false;
  const unsigned char* p = Bytes(request.payload);
  const double value = PayloadValue(p[0], p[1], p[2], p[3]);
  if (!FitsWriteField(value)) return false;
  const int g = int(value * 10);  // truncated, not rounded
  frame.resize(kWriteFrameSize);
  char* out = frame.data();
  PutStation(out, request.station);
  out[5] = kStx;
  PutMnemonic(out + 6, request.start);
  out[8] = HexDigit(g / 1000 % 10);
  out[9] = HexDigit(g / 100 % 10);
  out[10] = HexDigit(g / 10 % 10);
  out[11] = '.';
  out[12] = HexDigit(g % 10);
  out[13] = kEtx;
  // The check covers the mnemonic up to and including ETX.
  out[14] = char(XorCheck(reinterpret_cast<const unsigned char*>(out) + 6, 8));
  shape = {kWriteAnswerSize, 0, 0};
  return true;
}
