#include "core/driver.h"

void ZUMIK::QueueFrame(const QByteArray& bytes, int expectedLength,
                       int valueOffset, int valueLength,
                       const VarInfo& request) {
  ComFrame f;
  f.frame = bytes;
  f.frameLength = bytes.size();
  f.expectedLength = expectedLength;
  f.valueOffset = valueOffset;
  f.valueLength = valueLength;
  f.request = request;
  f.reserved[0] = f.reserved[1] = f.reserved[2] = 0;
  sendList.append(f);
  ComInfo* const settings = Settings();
  settings->framesDone = 0;
  settings->framesInRequest = 1;
}
