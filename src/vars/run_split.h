// A run of registers split into requests of at most max registers each.
#ifndef ZUMIK_VARS_RUN_SPLIT_H
#define ZUMIK_VARS_RUN_SPLIT_H

// The most registers one variable may cover: what a binary frame's count
// field can state. Longer runs are refused before any work is done for them.
constexpr int kMaxRunRegisters = 65535;

// The pieces carry max registers each, the shorter remainder last. A count
// of 0 or less, or a max below 1, gives no piece.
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
  // The piece that starts at start, or -1 when none does.
  int pieceAt(int start) const {
    if (pieces() == 0) return -1;
    const unsigned from = unsigned(start) - unsigned(start_);
    const unsigned k = from / unsigned(max_);
    return from % unsigned(max_) == 0 && k < unsigned(pieces()) ? int(k) : -1;
  }

 private:
  int start_;
  int count_;
  int max_;
};

#endif  // ZUMIK_VARS_RUN_SPLIT_H
