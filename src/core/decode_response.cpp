// The stateful part of decoding: the value an accepted read answer carries
// goes into the parser block and the register cache. The caller holds
// cacheMutex.
#include "core/driver.h"
#include "decode/answer.h"

void ZUMIK::DecodeResponse(const InFlight& x, const AnswerBytes& answer) {
  const VarInfo& r = x.frame.request;
  if (x.expected.family == FrameFamily::kBinary) {
    const RegisterValues values =
        DecodeRegisterValues(x.expected.shape, answer, r.count);
    if (r.area != 0) return;
    for (int i = 0; i < values.count; ++i)
      StoreValue(x.multi, r.station, int(unsigned(r.start) + unsigned(i)),
                 values.first + 4 * i);
    return;
  }
  const TextValue text = DecodeTextValue(x.expected.shape, answer);
  if (!text.stored) return;
  if (localRegister != nullptr) {
    localRegister->scaledValue = text.parts.scaledValue;
    localRegister->scale = text.parts.scale;
    localRegister->integerPart = text.parts.integerPart;
  }
  EncodeFloat32(text.number, encodedValue);
  if (r.area != 0) return;
  StoreValue(x.multi, r.station, r.start, encodedValue);
}
