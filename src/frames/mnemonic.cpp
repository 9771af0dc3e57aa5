#include "frames/mnemonic.h"

namespace {

// The first character goes on the wire first, so it is the high byte.
constexpr std::uint16_t Code(const char (&name)[3]) {
  return std::uint16_t(static_cast<unsigned char>(name[0]) << 8 |
                       static_cast<unsigned char>(name[1]));
}

}  // namespace

const std::uint16_t MnemonicTable[kMnemonicCount] = {
    Code("PV"), Code("OP"), Code("SP"), Code("SL"), Code("HA"), Code("LA"),
    Code("DA"), Code("XP"), Code("TI"), Code("TD"), Code("HB"), Code("LB"),
    Code("CH"), Code("CC"), Code("RG"), Code("HS"), Code("LS"), Code("BP"),
    Code("HO"), Code("SR"), Code("Hb"), Code("Lc"),
    // Eight groups of three from index 22.
    Code("r1"), Code("l1"), Code("t1"), Code("r2"), Code("l2"), Code("t2"),
    Code("r3"), Code("l3"), Code("t3"), Code("r4"), Code("l4"), Code("t4"),
    Code("r5"), Code("l5"), Code("t5"), Code("r6"), Code("l6"), Code("t6"),
    Code("r7"), Code("l7"), Code("t7"), Code("r8"), Code("l8"), Code("t8")};

std::uint16_t MnemonicCode(int index) {
  const unsigned i = static_cast<unsigned>(index);
  return i < static_cast<unsigned>(kMnemonicCount) ? MnemonicTable[i] : 0;
}
