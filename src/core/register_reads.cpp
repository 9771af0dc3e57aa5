// The host's reads of stored values, from the stores of register_cache.cpp.
#include "core/driver.h"
#include "core/scoped_lock.h"
#include "vars/address_text.h"
#include "vars/run_split.h"
#include "vars/station_mode.h"

namespace {

// Value i of a read from start; addresses wrap like the 32-bit field.
int Address(int start, int i) { return int(unsigned(start) + unsigned(i)); }

}  // namespace

int ZUMIK::GetRegisterData(int area, const QString* addressText, int station,
                           QByteArray* data, int count) {
  const ComInfo* const settings = Settings();
  if (settings == nullptr || data == nullptr) return 0;
  // The settings record lies on a line that the cycle thread writes on
  // every exchange: it is fetched while the address text is read, rather
  // than after it, behind the cache lock's line.
  const bool multi = IsMultiStation(*settings);
  const int start = ReadAddressText(addressText);
  if (start < 0) return 0;

  // No variable covers more registers than a request can carry; a read of
  // more is refused before anything is allocated (in multi-station mode
  // each value read leaves a cache entry behind).
  if (count > kMaxRunRegisters) return 0;
  const int values = count / 2;

  ScopedLock lock(&cacheMutex);
  if (area != 0 || values <= 0) return 1;
  // Multi-station mode: every value's entry is found, or added, before the
  // host's array is touched, so that memory running out on the way leaves
  // the array as it was. The first entries found are kept for the copy.
  constexpr int kKept = 16;
  int kept[kKept];
  int position = -1;
  if (multi)
    for (int i = 0; i < values; ++i) {
      position = FindNextCacheEntry(position, station, Address(start, i));
      if (i < kKept) kept[i] = position;
    }
  // Written in place: an array the host reuses keeps its block, and one it
  // shares with another array is detached by data() as a copy would be.
  if (data->size() < 4 * values) data->resize(4 * values);
  char* out = data->data();
  for (int i = 0; i < values; ++i) {
    unsigned char value[4];
    if (multi) {
      position = i < kKept
                     ? kept[i]
                     : FindNextCacheEntry(position, station, Address(start, i));
      LoadEntry(position, value);
    } else {
      LoadSlot(Address(start, i), value);
    }
    for (int b = 0; b < 4; ++b) out[4 * i + b] = char(value[b]);
  }
  return 1;
}
