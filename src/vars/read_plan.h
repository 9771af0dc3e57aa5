// The cyclic read list as a pure function: the host's variable descriptors
// and the settings in force in, the read requests out, in the order the
// scheduler serves them. No driver state.
#ifndef ZUMIK_VARS_READ_PLAN_H
#define ZUMIK_VARS_READ_PLAN_H

#include <QtCore/QList>

#include "zumik.h"

// Splits each descriptor into pieces of at most maxRegisters, groups them
// by (area, station) in multi-station mode (one run of area 0 for the
// settings' station in single-station mode), sorts each group by start and
// merges neighbours whose span stays within maxRegisters. A descriptor
// whose address text reads as negative, or that covers more registers than
// a request can state, is left out; a maxRegisters below 1 gives no
// request. Throws std::bad_alloc when memory runs out.
// A descriptor no read frame of the settings' family can carry (in ASCII
// frames an area other than 0, in binary frames a station outside 0 to
// 255) makes no request either.
QList<VarInfo> PlanReadList(const QList<VarDesc>& descriptors,
                            const ComInfo& settings);

// Whether a read of this area and station can go out as a read frame of the
// family binary names: a poll frame reads area 0 only, a binary read frame
// addresses stations 0 to 255.
bool ReadFrameFits(bool binary, int area, int station);

#endif  // ZUMIK_VARS_READ_PLAN_H
