// Takes the value out of an accepted read answer and stores it. The caller
// holds cacheMutex.
#include <cstring>

#include "core/driver.h"
#include "decode/conversions.h"
#include "frames/frame_constants.h"

void ZUMIK::DecodeResponse(const QByteArray& response, int received) {
  const ComFrame& frame = sendList.first();
  // Only bytes that arrived count, and never past the end of the array.
  const int available = received < response.size() ? received : response.size();
  // A value field that does not lie wholly inside the answer stores nothing.
  if (frame.valueOffset < 0 || frame.valueLength < 0 ||
      frame.valueOffset > available ||
      frame.valueLength > available - frame.valueOffset)
    return;
  if (IsBinaryFrame(frame.frame.size()))
    DecodeRegisterValues(response, frame);
  else
    DecodeTextValue(response, available, frame);
}

// ASCII poll answers: the value as up to five characters of decimal text,
// possibly behind leading blanks.
void ZUMIK::DecodeTextValue(const QByteArray& response, int available,
                            const ComFrame& frame) {
  const char* field = response.constData() + frame.valueOffset;
  const int fieldLength = frame.valueLength;
  // The blank count looks at up to five bytes, never past the answer.
  const int lookable = available - frame.valueOffset;
  int blanks = 0;
  while (blanks < kPollValueSize && blanks < lookable && field[blanks] == ' ')
    ++blanks;
  if (blanks == kPollValueSize) return;  // five blanks: no value

  char text[kPollValueSize];
  std::memset(text, 0, sizeof text);
  int length = fieldLength - blanks;
  if (length < 0) length = 0;
  if (length > kPollValueSize) length = kPollValueSize;
  if (length > 0) std::memcpy(text, field + blanks, size_t(length));

  const float number = ParseDecimal(text, length, localRegister);
  EncodeFloat32(number, encodedValue);
  if (frame.request.area != 0) return;
  StoreValue(Settings()->multiStation != 0, frame.request.station,
             frame.request.start, encodedValue);
}

// Binary read answers carry the registers themselves: count / 2 values of
// four bytes D0..D3, stored like a written payload so that a register read
// hands back D0..D3. Nothing is parsed.
void ZUMIK::DecodeRegisterValues(const QByteArray& response,
                                 const ComFrame& frame) {
  if (frame.request.area != 0) return;
  const bool multi = Settings()->multiStation != 0;
  const int values = frame.request.count / 2;
  const unsigned char* field =
      reinterpret_cast<const unsigned char*>(response.constData()) +
      frame.valueOffset;
  for (int i = 0; i < values && 4 * i + 4 <= frame.valueLength; ++i) {
    StoreValue(multi, frame.request.station,
               int(unsigned(frame.request.start) + unsigned(i)), field + 4 * i);
  }
}
