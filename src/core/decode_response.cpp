// The stateful part of decoding: the value an accepted read answer carries
// goes into the parser block and the register cache. The answer is read
// before cacheMutex is taken, so that the lock covers the stores alone: a
// host thread reading values meanwhile waits for a few stores, not for the
// parsing of the text. The lock is taken for every answer decoded, also
// one that stores nothing, as the host's threads may rely on it.
#include "core/driver.h"
#include "core/scoped_lock.h"
#include "decode/answer.h"

void ZUMIK::DecodeResponse(const InFlight& flight, const AnswerBytes& answer) {
  const VarInfo& r = flight.frame.request;
  if (flight.expected.family == FrameFamily::kBinary) {
    const RegisterValues values =
        DecodeRegisterValues(flight.expected.shape, answer, r.count);
    ScopedLock lock(&cacheMutex);
    if (r.area != 0) return;
    int run = -1;
    for (int i = 0; i < values.count; ++i)
      StoreValue(flight.multi, r.station, int(unsigned(r.start) + unsigned(i)),
                 values.first + 4 * i, run);
    return;
  }
  const TextValue text = DecodeTextValue(flight.expected.shape, answer);
  unsigned char single[4];
  SingleBytesOf(text.number, single);
  ScopedLock lock(&cacheMutex);
  if (!text.stored) return;
  if (localRegister != nullptr) {
    localRegister->scaledValue = text.parts.scaledValue;
    localRegister->scale = text.parts.scale;
    localRegister->integerPart = text.parts.integerPart;
  }
  if (r.area != 0) return;
  int run = -1;
  StoreValue(flight.multi, r.station, r.start, single, run);
}
