// The ASCII write frame: EOT, station digits as in the poll frame, STX, the
// mnemonic, the value as three digits, a point and one decimal, ETX, and the
// XOR of the mnemonic up to ETX.
#include "core/driver.h"
#include "decode/conversions.h"
#include "frames/checksum.h"
#include "frames/frame_constants.h"
#include "frames/mnemonic.h"

namespace {

// The five characters show 0.0 to 999.9; anything else (negative, 1000 and
// more) would reach the instrument as another value.
bool FitsWriteField(double value) { return value >= 0.0 && value < 1000.0; }

}  // namespace

bool PayloadFitsWriteField(const unsigned char* head, int size) {
  if (size <= 3) return true;  // sends no value at all
  return FitsWriteField(DecodeFloat32(head[0], head[1], head[2], head[3]));
}

void ZUMIK::BuildWriteFrame(const VarInfo& request) {
  bool refused = false;
  if (request.area == 0 && request.payload.size() > 3) {
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(request.payload.constData());
    const double value = DecodeFloat32(p[0], p[1], p[2], p[3]);
    refused = !FitsWriteField(value);
    if (!refused) {
      const int g = int(value * 10);  // truncated, not rounded
      const std::uint16_t code = MnemonicCode(request.start);
      const char tens = HexDigit(request.station / 10);
      const char units = HexDigit(request.station % 10);
      char bytes[kWriteFrameSize] = {kEot,
                                     tens,
                                     tens,
                                     units,
                                     units,
                                     kStx,
                                     char(code >> 8),
                                     char(code & 0xFF),
                                     HexDigit(g / 1000 % 10),
                                     HexDigit(g / 100 % 10),
                                     HexDigit(g / 10 % 10),
                                     '.',
                                     HexDigit(g % 10),
                                     kEtx,
                                     0};
      bytes[14] =
          char(XorCheck(reinterpret_cast<unsigned char*>(bytes) + 6, 8));
      QueueFrame(QByteArray(bytes, kWriteFrameSize), kWriteAnswerSize, 0, 0,
                 request);
    }
  }
  NotifyHost(request.hostWord0);
  if (!refused && linkFailed.load(std::memory_order_relaxed) == 0)
    WriteThrough(request);
}
