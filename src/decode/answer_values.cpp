// The value an accepted read answer carries.
#include <cstring>

#include "decode/answer.h"

namespace {

// A value field that does not lie wholly inside the bytes that arrived
// holds nothing to take.
bool FieldInside(const AnswerShape& shape, int usable) {
  return shape.valueOffset >= 0 && shape.valueLength >= 0 &&
         shape.valueOffset <= usable &&
         shape.valueLength <= usable - shape.valueOffset;
}

constexpr TextValue kNoValue = {false, 0.0f, false, {0, 0, 0}};

}  // namespace

// Up to five characters of decimal text, possibly behind leading blanks.
TextValue DecodeTextValue(const AnswerShape& shape, const AnswerBytes& answer) {
  const int usable = answer.usable();
  if (!FieldInside(shape, usable)) return kNoValue;
  const char* field =
      reinterpret_cast<const char*>(answer.data) + shape.valueOffset;
  // The blank count looks at up to five bytes, never past the answer.
  const int lookable = usable - shape.valueOffset;
  int blanks = 0;
  while (blanks < kPollValueSize && blanks < lookable && field[blanks] == ' ')
    ++blanks;
  if (blanks == kPollValueSize) return kNoValue;  // five blanks: no value

  char text[kPollValueSize];
  std::memset(text, 0, sizeof text);
  int length = shape.valueLength - blanks;
  if (length < 0) length = 0;
  if (length > kPollValueSize) length = kPollValueSize;
  if (length > 0) std::memcpy(text, field + blanks, size_t(length));
  // Text that is not a number stores 0 and leaves the parser block alone.
  const ParsedDecimal parsed = ParseDecimal(text, length);
  return {true, parsed.value, parsed.isNumber, parsed.parts};
}

// Binary read answers carry the registers themselves: count / 2 values of
// four bytes, as far as the value field holds them. Nothing is parsed.
RegisterValues DecodeRegisterValues(const AnswerShape& shape,
                                    const AnswerBytes& answer,
                                    int registerCount) {
  if (!FieldInside(shape, answer.usable())) return {nullptr, 0};
  int values = registerCount / 2;
  if (values < 0) values = 0;
  if (values > shape.valueLength / 4) values = shape.valueLength / 4;
  return {answer.data + shape.valueOffset, values};
}
