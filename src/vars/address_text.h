// Host texts and runs of registers, as the request lists read them.
#ifndef ZUMIK_VARS_ADDRESS_TEXT_H
#define ZUMIK_VARS_ADDRESS_TEXT_H

#include <QtCore/QString>

// A start address given as decimal text. Text that is not a number reads as
// 0; a missing text reads as empty.
inline int ReadAddressText(const QString* text) {
  return text == nullptr ? 0 : text->toInt(nullptr, 10);
}

inline int ReadAddressText(const QString& text) {
  return text.toInt(nullptr, 10);
}

// A run of registers split into pieces of at most max registers each, the
// shorter remainder last. A count of 0 or less, or a max below 1, gives no
// piece.
class RunSplit {
 public:
  RunSplit(int start, int count, int max)
      : start_(start), count_(count), max_(max) {}
  int pieces() const {
    if (count_ <= 0 || max_ < 1) return 0;
    return count_ / max_ + (count_ % max_ != 0 ? 1 : 0);
  }
  // Registers before piece k; never above count, so it fits an int.
  int offset(int k) const { return k * max_; }
  // Piece starts wrap like the 32-bit address field they go into.
  int start(int k) const { return int(unsigned(start_) + unsigned(offset(k))); }
  int count(int k) const {
    const int rest = count_ - offset(k);
    return rest < max_ ? rest : max_;
  }

 private:
  int start_;
  int count_;
  int max_;
};

#endif  // ZUMIK_VARS_ADDRESS_TEXT_H
