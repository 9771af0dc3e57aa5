// The ASCII poll frame: EOT, the station's tens digit twice, its units digit
// twice, the two mnemonic characters, ENQ.
#include "core/driver.h"
#include "frames/checksum.h"
#include "frames/frame_constants.h"
#include "frames/mnemonic.h"

void ZUMIK::BuildPollFrame(const VarInfo& request) {
  if (request.area != 0) return;
  const std::uint16_t code = MnemonicCode(request.start);
  const char tens = HexDigit(request.station / 10);
  const char units = HexDigit(request.station % 10);
  const char bytes[kPollFrameSize] = {
      kEot, tens, tens, units, units, char(code >> 8), char(code & 0xFF), kEnq};
  QueueFrame(QByteArray(bytes, kPollFrameSize), kPollAnswerSize,
             kPollValueOffset, kPollValueSize, request);
}
