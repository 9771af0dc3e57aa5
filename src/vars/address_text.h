// Start addresses the host gives as decimal text.
#ifndef ZUMIK_VARS_ADDRESS_TEXT_H
#define ZUMIK_VARS_ADDRESS_TEXT_H

#include <QtCore/QString>

// Text that is not a number, and a missing text, read as 0; what
// QString::toInt in base 10 reads. The usual address, one to nine ASCII
// digits, is read here, which costs a few nanoseconds against the
// conversion's tens for every value a host reads; every other text (a sign,
// blanks, more digits, other characters) goes to QString::toInt.
inline int ReadAddressText(const QString& text) {
  const int size = text.size();
  if (size < 1 || size > 9) return text.toInt(nullptr, 10);
  const QChar* c = text.constData();
  int value = 0;
  for (int i = 0; i < size; ++i) {
    const ushort u = c[i].unicode();
    if (u < '0' || u > '9') return text.toInt(nullptr, 10);
    value = 10 * value + (u - '0');
  }
  return value;
}

inline int ReadAddressText(const QString* text) {
  return text == nullptr ? 0 : ReadAddressText(*text);
}

#endif  // ZUMIK_VARS_ADDRESS_TEXT_H
