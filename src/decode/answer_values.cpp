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

constexpr TextValue kNoValue = {false, 0.0f, {0, 0, 0}};

}  // namespace

// Up to five characters: blanks, an optional minus sign, digits with one
// point at most, blanks.
TextValue DecodeTextValue(const AnswerShape& shape, const AnswerBytes& answer) {
  const int usable = answer.usable();
  if (!FieldInside(shape, usable)) return kNoValue;
  const char* field =
      reinterpret_cast<const char*>(answer.data) + shape.valueOffset;
  int begin = 0;
  int end =
      shape.valueLength < kPollValueSize ? shape.valueLength : kPollValueSize;
  while (begin < end && field[begin] == ' ') ++begin;
  while (end > begin && field[end - 1] == ' ') --end;
  const bool negative = begin < end && field[begin] == '-';
  if (negative) ++begin;
  // Digits with at most one point among them, and at least one digit.
  const ParsedDecimal parsed = ParseDecimal(field + begin, end - begin);
  if (!parsed.isNumber || parsed.digitCount == 0 || parsed.pointCount > 1)
    return kNoValue;
  if (!negative) return {true, parsed.value, parsed.parts};
  // The parts keep the sign of the number (each the low 16 bits of the
  // negated 32-bit part).
  const DecimalParts p = parsed.parts;
  return {true,
          -parsed.value,
          {short(-p.integerPart), short(-p.scaledValue), p.scale}};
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
