// The requests the driver makes itself: cyclic reads from the host's
// variable descriptors, writes from the host's values.
#ifndef ZUMIK_VARS_OWN_REQUEST_H
#define ZUMIK_VARS_OWN_REQUEST_H

#include "zumik.h"

// The identity of an own request. The settings record stamps the frame
// family and ownTag; aux1, aux2, resultCode and the payload start empty.
struct OwnRequestFields {
  int hostWord0;
  int hostWord1;
  int kind;
  const QString* name;         // may be null: an empty name
  const QString* addressText;  // may be null: an empty text
  int area;
  int start;
  int station;
  int count;
};

inline VarInfo OwnRequest(const ComInfo& settings, const OwnRequestFields& f) {
  VarInfo r;
  r.hostWord0 = f.hostWord0;
  r.hostWord1 = f.hostWord1;
  r.kind = f.kind;
  r.protocol = settings.binaryProtocol;
  r.tag = settings.ownTag;
  r.resultCode = 0;
  if (f.name != nullptr) r.name = *f.name;
  if (f.addressText != nullptr) r.addressText = *f.addressText;
  r.area = f.area;
  r.start = f.start;
  r.station = f.station;
  r.count = f.count;
  r.aux1 = 0;
  r.aux2 = 0;
  return r;
}

#endif  // ZUMIK_VARS_OWN_REQUEST_H
