// Start addresses the host gives as decimal text.
#ifndef ZUMIK_VARS_ADDRESS_TEXT_H
#define ZUMIK_VARS_ADDRESS_TEXT_H

#include <QtCore/QString>

// Text that is not a number, and a missing text, read as 0.
inline int ReadAddressText(const QString* text) {
  return text == nullptr ? 0 : text->toInt(nullptr, 10);
}

inline int ReadAddressText(const QString& text) {
  return text.toInt(nullptr, 10);
}

#endif  // ZUMIK_VARS_ADDRESS_TEXT_H
