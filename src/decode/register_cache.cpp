// The two value stores: regCache (multi-station) and valueBuffer (single).
// Both hold a value's single-precision bytes P0..P3 (least significant
// first) as P1, P0, P3, P2: the two 16-bit halves, low half first, each
// with its high byte first.
#include <QtCore/QMutexLocker>

#include <cstring>

#include "core/driver.h"

int ZUMIK::FindOrAddCacheEntry(int station, int area, int address) {
  // A plain walk in order of creation; no index beside it.
  for (int i = 0; i < regCache.size(); ++i) {
    const CacheEntry& e = regCache.at(i);
    if (e.station == station && e.area == area && e.address == address)
      return i;
  }
  CacheEntry entry = {station, area, address, QByteArray(4, '\0')};
  regCache.append(entry);
  return regCache.size() - 1;
}

void ZUMIK::StoreValue(int station, int address,
                       const unsigned char stored[4]) {
  const char* bytes = reinterpret_cast<const char*>(stored);
  if (comInfo->multiStation != 0) {
    QByteArray& value =
        regCache[FindOrAddCacheEntry(station, 0, address)].value;
    // Overwritten in place: the entry keeps its block.
    value.resize(4);
    std::memcpy(value.data(), bytes, 4);
    return;
  }
  // The buffer has 50 slots; a store to any other address is ignored.
  if (address < 0 || address >= kValueSlots) return;
  for (int b = 0; b < 4; ++b) valueBuffer[4 * address + b] = stored[b];
}

void ZUMIK::WriteThrough(const VarInfo& request) {
  QMutexLocker lock(&cacheMutex);
  if (request.area != 0) return;
  const int values = request.count / 2;
  const QByteArray& payload = request.payload;
  for (int i = 0; i < values; ++i) {
    if (payload.size() <= 4 * i + 3) continue;
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(payload.constData()) + 4 * i;
    const unsigned char stored[4] = {p[1], p[0], p[3], p[2]};
    const int address = int(unsigned(request.start) + unsigned(i));
    StoreValue(request.station, address, stored);
  }
}
