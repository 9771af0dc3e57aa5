// The two-character parameter codes of the ASCII frames.
#ifndef ZUMIK_FRAMES_MNEMONIC_H
#define ZUMIK_FRAMES_MNEMONIC_H

#include <cstdint>

constexpr int kMnemonicCount = 46;

// High byte: the first character on the wire; low byte: the second.
extern const std::uint16_t MnemonicTable[kMnemonicCount];

// The code of entry index, or 0 for any index outside 0 to 45.
std::uint16_t MnemonicCode(int index);

#endif  // ZUMIK_FRAMES_MNEMONIC_H
