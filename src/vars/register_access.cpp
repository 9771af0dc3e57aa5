// The host's reads of stored values.
#include <QtCore/QMutexLocker>

#include "core/driver.h"
#include "vars/address_text.h"

int ZUMIK::GetRegisterData(int area, const QString* addressText, int station,
                           QByteArray* data, int count) {
  if (comInfo == nullptr || data == nullptr) return 0;
  const int start = ReadAddressText(addressText);
  if (start < 0) return 0;

  const int values = count / 2;
  // More values than a byte array can hold cannot be delivered.
  if (values > 0x1FFFFFFF) return 0;

  QMutexLocker lock(&cacheMutex);
  // Written in place: an array the host reuses keeps its block, and one it
  // shares with another array is detached by data() as a copy would be.
  if (area == 0 && values > 0) {
    if (data->size() < 4 * values) data->resize(4 * values);
    char* out = data->data();
    for (int i = 0; i < values; ++i) {
      const int address = int(unsigned(start) + unsigned(i));
      unsigned char s[4] = {0, 0, 0, 0};
      if (comInfo->multiStation != 0) {
        const QByteArray& v =
            regCache.at(FindOrAddCacheEntry(station, 0, address)).value;
        if (v.size() > 3)
          for (int b = 0; b < 4; ++b)
            s[b] = static_cast<unsigned char>(v.at(b));
      } else if (address >= 0 && address < kValueSlots) {
        // Outside the 50 slots there is nothing stored: four zero bytes.
        for (int b = 0; b < 4; ++b) s[b] = valueBuffer[4 * address + b];
      }
      out[4 * i] = char(s[1]);
      out[4 * i + 1] = char(s[0]);
      out[4 * i + 2] = char(s[3]);
      out[4 * i + 3] = char(s[2]);
    }
  }
  return 1;
}
