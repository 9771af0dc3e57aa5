// The queues' pure decisions: duplicates, replacements, piece payloads and
// fits.
#include "vars/queue_plan.h"

#include <algorithm>
#include <cstring>

#include "frames/ascii_frames.h"
#include "frames/binary_frames.h"

namespace {

bool SameRegisters(const VarInfo& a, const VarInfo& b) {
  return a.station == b.station && a.area == b.area && a.start == b.start &&
         a.count == b.count;
}

bool SameOnceRead(const VarInfo& a, const VarInfo& b) {
  return a.hostWord0 == b.hostWord0 && a.hostWord1 == b.hostWord1 &&
         SameRegisters(a, b);
}

// Whether the value an ASCII write frame would send for this piece fits its
// five characters; only the piece's first four payload bytes count.
bool PieceFitsWriteField(const QByteArray& data, int registerOffset,
                         int registers) {
  unsigned char head[4] = {0, 0, 0, 0};
  const qint64 from = 2 * qint64(registerOffset);
  for (int i = 0; i < 4; ++i)
    if (from + i < data.size()) head[i] = (unsigned char)data.at(int(from + i));
  return PayloadFitsWriteField(head, 2 * registers);
}

// Each ASCII write frame carries one value: a piece of fewer than two
// registers has none to send, and the value must fit the write field.
bool AsciiPiecesFit(const QByteArray& data, const RunSplit& split) {
  for (int k = 0; k < split.pieces(); ++k)
    if (split.count(k) < 2 ||
        !PieceFitsWriteField(data, split.offset(k), split.count(k)))
      return false;
  return true;
}

}  // namespace

bool OnceReadWaiting(const QList<VarInfo>& queue, const VarInfo& read) {
  for (int i = 0; i < queue.size(); ++i)
    if (SameOnceRead(queue.at(i), read)) return true;
  return false;
}

int ReplacedWrite(const QList<VarInfo>& queue, const VarInfo& write) {
  for (int i = 1; i < queue.size(); ++i)
    if (SameRegisters(queue.at(i), write)) return i;
  return -1;
}

std::vector<PieceReplacement> PlanPieceReplacements(const QList<VarInfo>& queue,
                                                    const VarInfo& write,
                                                    const RunSplit& split) {
  std::vector<PieceReplacement> replaces;
  for (int i = 1; i < queue.size(); ++i) {
    const VarInfo& e = queue.at(i);
    const int k = e.station == write.station && e.area == write.area
                      ? split.pieceAt(e.start)
                      : -1;
    if (k >= 0 && e.count == split.count(k)) replaces.push_back({k, i});
  }
  // By piece, then entry: the first entry of each piece leads its piece.
  std::sort(replaces.begin(), replaces.end(),
            [](const PieceReplacement& a, const PieceReplacement& b) {
              return a.piece != b.piece ? a.piece < b.piece : a.entry < b.entry;
            });
  return replaces;
}

QByteArray PiecePayload(const QByteArray& data, const RunSplit& split, int k) {
  QByteArray payload(2 * split.count(k), '\0');
  const qint64 from = 2 * qint64(split.offset(k));
  const qint64 available = qint64(data.size()) - from;
  if (available > 0) {
    const int n = int(available < payload.size() ? available : payload.size());
    memcpy(payload.data(), data.constData() + from, size_t(n));
  }
  return payload;
}

bool WritePiecesFit(bool binary, int station, const QByteArray& data,
                    const RunSplit& split) {
  // The first piece is the longest.
  if (binary) return BinaryWriteFits(station, 2 * split.count(0));
  return AsciiPiecesFit(data, split);
}
