// The one-shot and write queues' decisions as pure functions: whether a
// request is already waiting, which waiting write a new one replaces, the
// payload of each piece of a split write and whether its frames can carry
// it. The queues themselves, and their lock, are the driver's.
#ifndef ZUMIK_VARS_QUEUE_PLAN_H
#define ZUMIK_VARS_QUEUE_PLAN_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <vector>

#include "vars/run_split.h"
#include "zumik.h"

// The testing paths take no entry beyond this many.
constexpr int kQueueLimit = 1024;

// Whether a one-shot read of the same identifiers and registers waits in
// the queue already.
bool OnceReadWaiting(const QList<VarInfo>& queue, const VarInfo& read);

// The waiting write that a write of the same station, area, start and count
// replaces: the first match behind the queue's head (the write in flight or
// next out, never replaced), or -1.
int ReplacedWrite(const QList<VarInfo>& queue, const VarInfo& write);

// A piece of a split write and the waiting write it replaces.
struct PieceReplacement {
  int piece;
  int entry;
};

// For each piece of a write split by split (to station and area of write)
// that a waiting write of the same registers matches, the first such entry
// behind the head, in order of the pieces.
std::vector<PieceReplacement> PlanPieceReplacements(const QList<VarInfo>& queue,
                                                    const VarInfo& write,
                                                    const RunSplit& split);

// The payload of piece k: two bytes per register from the piece's place in
// data, zero bytes past its end. Always a block of its own: the host's
// array may wrap memory it frees once the call returns.
QByteArray PiecePayload(const QByteArray& data, const RunSplit& split, int k);

// Whether every piece of a write of data to station, split by split, can
// go out as a frame of the family binary names: a binary frame must
// address the station and hold the longest piece; an ASCII write frame
// carries one value, so a piece needs two registers and a value that fits
// the write field.
bool WritePiecesFit(bool binary, int station, const QByteArray& data,
                    const RunSplit& split);

#endif  // ZUMIK_VARS_QUEUE_PLAN_H
