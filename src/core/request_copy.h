// Copies of requests between the driver's own records: into the frame that
// carries a request, and into the result record.
#ifndef ZUMIK_CORE_REQUEST_COPY_H
#define ZUMIK_CORE_REQUEST_COPY_H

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

// Every field but the payload.
static_assert(sizeof(VarInfo) == 12 * sizeof(int) + 3 * sizeof(QString),
              "a field that VarInfo gains is copied here too");
inline void CopyRequestFields(VarInfo& to, const VarInfo& from) {
  to.hostWord0 = from.hostWord0;
  to.hostWord1 = from.hostWord1;
  to.kind = from.kind;
  to.protocol = from.protocol;
  to.tag = from.tag;
  to.resultCode = from.resultCode;
  ShareData(to.name, from.name);
  ShareData(to.addressText, from.addressText);
  to.area = from.area;
  to.start = from.start;
  to.station = from.station;
  to.count = from.count;
  to.aux1 = from.aux1;
  to.aux2 = from.aux2;
}

inline void CopyRequest(VarInfo& to, const VarInfo& from) {
  CopyRequestFields(to, from);
  ShareData(to.payload, from.payload);
}

#endif  // ZUMIK_CORE_REQUEST_COPY_H
