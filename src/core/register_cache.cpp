// The two value stores: regCache (multi-station) and valueBuffer (single).
// Both hold a value's single-precision bytes P0..P3 (least significant
// first) as P1, P0, P3, P2: the two 16-bit halves, low half first, each
// with its high byte first.
#include <cstring>

#include "core/driver.h"
#include "core/scoped_lock.h"

bool operator==(const CacheKey& a, const CacheKey& b) {
  return a.station == b.station && a.area == b.area && a.address == b.address;
}

uint qHash(const CacheKey& key) {
  // Hosts use runs of neighbouring addresses on a few stations: mixing the
  // three keys with odd multipliers keeps such runs from sharing buckets.
  const quint32 h = quint32(key.address) * 0x9E3779B1u ^
                    quint32(key.station) * 0x85EBCA77u ^
                    quint32(key.area) * 0xC2B2AE3Du;
  return h ^ (h >> 16);
}

// The index finds the entry the walk in order of creation would find: keys
// never repeat, so the first match is the only one.
int ZUMIK::FindOrAddCacheEntry(int station, int area, int address) {
  const CacheKey key = {station, area, address};
  const QHash<CacheKey, int>::const_iterator found = cacheIndex.constFind(key);
  if (found != cacheIndex.constEnd()) return found.value();
  CacheEntry entry = {station, area, address, QByteArray(4, '\0')};
  regCache.append(entry);
  const int position = regCache.size() - 1;
  try {
    cacheIndex.insert(key, position);
  } catch (...) {
    regCache.removeLast();  // an entry the index does not know would repeat
    throw;
  }
  return position;
}

namespace {

// The stored order and the single's order differ by the two bytes of each
// 16-bit half trading places, so the same swap goes both ways.
void SwapHalves(const unsigned char in[4], unsigned char out[4]) {
  out[0] = in[1];
  out[1] = in[0];
  out[2] = in[3];
  out[3] = in[2];
}

}  // namespace

// Value i of a run usually lies right after value i - 1, as the entries of
// a run are made together the first time it is stored or read. The entry
// after `before` is taken when its keys match, which makes it the entry the
// index would give (keys never repeat); else the index finds it.
int ZUMIK::FindNextCacheEntry(int before, int station, int address) {
  const int next = before + 1;
  if (before >= 0 && next < regCache.size()) {
    const CacheEntry& e = regCache.at(next);
    if (e.station == station && e.area == 0 && e.address == address)
      return next;
  }
  return FindOrAddCacheEntry(station, 0, address);
}

void ZUMIK::StoreValue(bool multi, int station, int address,
                       const unsigned char value[4], int& run) {
  unsigned char stored[4];
  SwapHalves(value, stored);
  const char* bytes = reinterpret_cast<const char*>(stored);
  if (multi) {
    run = FindNextCacheEntry(run, station, address);
    QByteArray& entry = regCache[run].value;
    // Overwritten in place: the entry keeps its block.
    if (entry.size() != 4) entry.resize(4);
    std::memcpy(entry.data(), bytes, 4);
    return;
  }
  // The buffer has 50 slots; a store to any other address is ignored.
  if (address < 0 || address >= kValueSlots) return;
  for (int b = 0; b < 4; ++b) valueBuffer[4 * address + b] = stored[b];
}

// A slot outside the 50, or an entry shorter than four bytes, gives four
// zero bytes (as does an address never stored).
void ZUMIK::LoadSlot(int address, unsigned char value[4]) const {
  unsigned char stored[4] = {0, 0, 0, 0};
  if (address >= 0 && address < kValueSlots)
    for (int b = 0; b < 4; ++b) stored[b] = valueBuffer[4 * address + b];
  SwapHalves(stored, value);
}

void ZUMIK::LoadEntry(int position, unsigned char value[4]) const {
  unsigned char stored[4] = {0, 0, 0, 0};
  const QByteArray& v = regCache.at(position).value;
  if (v.size() > 3)
    for (int b = 0; b < 4; ++b) stored[b] = static_cast<unsigned char>(v.at(b));
  SwapHalves(stored, value);
}

void ZUMIK::WriteThrough(const VarInfo& request, bool multi) {
  ScopedLock lock(&cacheMutex);
  if (request.area != 0) return;
  const QByteArray& payload = request.payload;
  // A value the payload holds no four bytes for is skipped, and so are all
  // after it: the loop ends where the payload does, whatever the count says.
  int values = request.count / 2;
  if (values > payload.size() / 4) values = payload.size() / 4;
  int run = -1;
  for (int i = 0; i < values; ++i) {
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(payload.constData()) + 4 * i;
    const int address = int(unsigned(request.start) + unsigned(i));
    StoreValue(multi, request.station, address, p, run);
  }
}
