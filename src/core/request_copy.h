// Copies of requests between the driver's own records: into the frame that
// carries a request, and into the result record.
#ifndef ZUMIK_CORE_REQUEST_COPY_H
#define ZUMIK_CORE_REQUEST_COPY_H

#include <cstddef>
#include <cstring>

#include "zumik.h"

// A string or byte array that already shares its data with the one copied
// is left as it is: assigning it would count the same block up and then
// down again, two atomic operations for nothing. That is the usual case for
// a frame built again for the same cyclic entry and for a result record
// that names the request it named before.
template <typename Shared>
void ShareData(Shared& to, const Shared& from) {
  if (!to.isSharedWith(from)) to = from;
}

// The integers of a request stand in two runs of six: before the two
// strings, and between them and the payload.
constexpr std::size_t kIntegerRun = 6 * sizeof(int);
static_assert(offsetof(VarInfo, name) == kIntegerRun &&
                  offsetof(VarInfo, area) ==
                      offsetof(VarInfo, addressText) + sizeof(QString) &&
                  offsetof(VarInfo, payload) ==
                      offsetof(VarInfo, area) + kIntegerRun &&
                  sizeof(VarInfo) ==
                      offsetof(VarInfo, payload) + sizeof(QByteArray),
              "VarInfo: six integers, two strings, six integers, a payload");

inline void CopyIntegerRun(VarInfo& to, const VarInfo& from, std::size_t at) {
  std::memcpy(reinterpret_cast<char*>(&to) + at,
              reinterpret_cast<const char*>(&from) + at, kIntegerRun);
}

// Every field but the payload.
inline void CopyRequestFields(VarInfo& to, const VarInfo& from) {
  CopyIntegerRun(to, from, offsetof(VarInfo, hostWord0));
  ShareData(to.name, from.name);
  ShareData(to.addressText, from.addressText);
  CopyIntegerRun(to, from, offsetof(VarInfo, area));
}

inline void CopyRequest(VarInfo& to, const VarInfo& from) {
  CopyRequestFields(to, from);
  ShareData(to.payload, from.payload);
}

#endif  // ZUMIK_CORE_REQUEST_COPY_H
