/*
 * Builds the records that tests work with and converts between bytes and hex text. Rows of plain
 * integers and C strings become VarInfo and VarDesc values, which are value-initialised first so
 * that plain fields not assigned here are zero. A request's payload is written as hex and goes
 * through Hex on its way into the record.
 */
#include "requests.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

QByteArray Hex(const char* text) {
  QByteArray out;
  const char* p = text;
  while (*p != '\0') {
    if (*p == ' ') {
      ++p;
      continue;
    }
    char* end = nullptr;
    // Digits run together are one number: "1601" gives 0x1601, of which the cast to char keeps
    // only 01, so bytes need a space between them.
    const long v = std::strtol(p, &end, 16);
    if (end == p) std::abort();  // not hex: a fault of the test itself
    out.append(char(v));
    p = end;
  }
  return out;
}

std::string ToHex(const QByteArray& bytes) {
  std::string out;
  char cell[4];
  for (int i = 0; i < bytes.size(); ++i) {
    // Without the step through unsigned char, a byte such as FF could be sign-extended to FFFFFFFF
    // and cut short by the four-character cell.
    std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X",
                  unsigned(static_cast<unsigned char>(bytes[i])));
    out += cell;
  }
  return out;
}

VarInfo Request::Make() const {
  VarInfo v{};
  v.hostWord0 = hostWord0;
  v.hostWord1 = hostWord1;
  v.kind = kind;
  v.tag = tag;
  v.area = area;
  v.start = start;
  v.station = station;
  v.count = count;
  v.aux1 = aux1;
  v.aux2 = aux2;
  v.addressText = QString::number(start);
  v.payload = Hex(payload);
  return v;
}

VarDesc MakeDesc(int station, int address, int count, int area) {
  VarDesc d{};
  d.area = static_cast<unsigned char>(area);
  d.station = static_cast<unsigned char>(station);
  d.addressText = QString::number(address);
  d.count = count;
  return d;
}

QList<VarDesc> Descriptors(const std::vector<DescRow>& rows) {
  QList<VarDesc> list;
  for (const DescRow& d : rows) {
    VarDesc v{};
    v.station = static_cast<unsigned char>(d.station);
    v.area = static_cast<unsigned char>(d.area);
    v.addressText = QString::fromLatin1(d.address);
    v.name = QString::fromLatin1(d.name);
    v.count = d.count;
    list.append(v);
  }
  return list;
}

std::vector<float> UnshowableWriteValues() {
  return {-1.0f,
          -0.0f,
          1000.0f,
          1234.5f,
          std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::quiet_NaN()};
}
