// Request records, bytes written as hex, and result codes by name: what
// unit tests of the pure functions and host tests both write rows with.
#ifndef ZUMIK_TESTS_REQUESTS_H
#define ZUMIK_TESTS_REQUESTS_H

#include <QtCore/QList>
#include <string>
#include <vector>

#include "zumik.h"

// "16 01 0A" -> the three bytes.
QByteArray Hex(const char* text);
std::string ToHex(const QByteArray& bytes);

// The fields of a request in the order of the record, those the tests vary
// most first; the rest 0 or empty, the address text the start as decimal.
struct Request {
  int station = 1;
  int start = 0;
  int count = 2;
  int tag = 0;
  int area = 0;
  int hostWord0 = 0;
  int hostWord1 = 0;
  int kind = ZUMIK_KIND_READ;
  int aux1 = 0;
  int aux2 = 0;
  const char* payload = "";  // hex

  Request& Station(int v) { return station = v, *this; }
  Request& Start(int v) { return start = v, *this; }
  Request& Count(int v) { return count = v, *this; }
  Request& Tag(int v) { return tag = v, *this; }
  Request& Area(int v) { return area = v, *this; }
  Request& Ids(int w0, int w1 = 0) {
    return hostWord0 = w0, hostWord1 = w1, *this;
  }
  Request& Write(const char* hex) {
    return kind = ZUMIK_KIND_WRITE, payload = hex, *this;
  }
  Request& Kind(int v) { return kind = v, *this; }
  Request& Aux(int a1, int a2 = 0) { return aux1 = a1, aux2 = a2, *this; }
  VarInfo Make() const;
};

// A variable descriptor of area 0 (or the area given), its address as
// decimal text.
VarDesc MakeDesc(int station, int address, int count, int area = 0);

// A variable descriptor as a row of a test writes it, its address as text
// (which may be any text), and the host's list of such rows.
struct DescRow {
  int station, area;
  const char* address;
  int count;
  const char* name;
};
QList<VarDesc> Descriptors(const std::vector<DescRow>& rows);

// Values the five characters of an ASCII write field cannot show: each
// would reach the instrument as another value.
std::vector<float> UnshowableWriteValues();

// A failure code: the group's base plus 1 plus k.
constexpr int Failed(int group, int k = 0) { return group + 1 + k; }

#endif  // ZUMIK_TESTS_REQUESTS_H
