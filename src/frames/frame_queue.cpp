#include "core/driver.h"

// The frame is filled in its list entry: a ComFrame built aside and then
// appended would be copied, with its byte arrays and strings, once more.
void ZUMIK::QueueFrame(const QByteArray& bytes, int expectedLength,
                       int valueOffset, int valueLength,
                       const VarInfo& request) {
  sendList.append(ComFrame());
  ComFrame& f = sendList.last();
  f.frame = bytes;
  f.frameLength = bytes.size();
  f.expectedLength = expectedLength;
  f.valueOffset = valueOffset;
  f.valueLength = valueLength;
  f.request = request;
  f.reserved[0] = f.reserved[1] = f.reserved[2] = 0;
  comInfo->framesDone = 0;
  comInfo->framesInRequest = 1;
}
