// One-shot reads and writes: the two queues the scheduler serves before the
// cyclic list, and the host's value writes.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/driver.h"
#include "core/scoped_lock.h"
#include "frames/ascii_frames.h"
#include "frames/binary_frames.h"
#include "vars/address_text.h"
#include "vars/own_request.h"
#include "vars/run_split.h"

namespace {

// The testing paths take no entry beyond this many.
constexpr int kQueueLimit = 1024;

bool SameOnceRead(const VarInfo& a, const VarInfo& b) {
  return a.hostWord0 == b.hostWord0 && a.hostWord1 == b.hostWord1 &&
         a.station == b.station && a.area == b.area && a.start == b.start &&
         a.count == b.count;
}

bool SameRegisters(const VarInfo& a, const VarInfo& b) {
  return a.station == b.station && a.area == b.area && a.start == b.start &&
         a.count == b.count;
}

// The payload of one piece: two bytes per register from the piece's place in
// data, zero bytes past its end. Always a block of its own: the host's
// array may wrap memory it frees once the call returns.
QByteArray PiecePayload(const QByteArray& data, int registerOffset,
                        int registers) {
  QByteArray payload(2 * registers, '\0');
  const qint64 from = 2 * qint64(registerOffset);
  const qint64 available = qint64(data.size()) - from;
  if (available > 0) {
    const int n = int(available < payload.size() ? available : payload.size());
    memcpy(payload.data(), data.constData() + from, size_t(n));
  }
  return payload;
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

// The first piece is the longest.
bool BinaryPiecesFit(int station, const RunSplit& split) {
  return BinaryWriteFits(station, 2 * split.count(0));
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

int ZUMIK::AddListOnceReadVar(VarInfo* var, int mode) {
  const ComInfo* const settings = Settings();
  if (settings == nullptr || var == nullptr) return 0;
  // The testing path reads for the settings' station in single-station mode.
  const bool append = mode == ZUMIK_LIST_APPEND;
  const int station = append || settings->multiStation != 0
                          ? var->station
                          : settings->stationNo;
  if (settings->binaryProtocol != 0 && !BinaryStationFits(station)) return 0;
  if (append) {
    ScopedLock lock(&queueMutex);
    onceQueue.append(*var);
    return onceQueue.size();
  }

  const int address = ReadAddressText(var->addressText);
  if (address < 0 || var->count > kMaxRunRegisters) return 0;
  var->aux1 = 0;
  var->aux2 = 0;
  var->station = station;
  // Area 0 starts at the address text; other areas keep their own start.
  if (var->area == 0) var->start = address;
  const RunSplit split(var->start, var->count, settings->maxRegisters);

  ScopedLock lock(&queueMutex);
  const int before = onceQueue.size();
  try {
    // Once the queue is full no later piece can join it: the pieces still
    // to come are not looked at.
    for (int k = 0; k < split.pieces() && onceQueue.size() < kQueueLimit; ++k) {
      var->start = split.start(k);
      var->count = split.count(k);
      bool waiting = false;
      for (int i = 0; i < onceQueue.size() && !waiting; ++i)
        waiting = SameOnceRead(onceQueue.at(i), *var);
      if (!waiting) onceQueue.append(*var);
    }
  } catch (...) {
    // Out of memory on the way: none of the pieces stays queued.
    while (onceQueue.size() > before) onceQueue.removeLast();
    throw;
  }
  return onceQueue.size();
}

int ZUMIK::AddListWriteVar(const VarInfo* var, int mode) {
  if (var == nullptr) return 0;
  // Before any settings record the queue takes the write as it is.
  const ComInfo* const settings = Settings();
  if (settings != nullptr && settings->binaryProtocol != 0 &&
      !BinaryWriteFits(var->station, var->payload.size()))
    return 0;
  ScopedLock lock(&queueMutex);
  if (mode == ZUMIK_LIST_APPEND || writeQueue.size() <= 1) {
    writeQueue.append(*var);
    return writeQueue.size();
  }
  // The first entry is the write in flight or next out: never replaced.
  for (int i = 1; i < writeQueue.size(); ++i) {
    if (SameRegisters(writeQueue.at(i), *var)) {
      writeQueue[i] = *var;
      return writeQueue.size();
    }
  }
  if (writeQueue.size() < kQueueLimit) writeQueue.append(*var);
  return writeQueue.size();
}

int ZUMIK::SetRegisterData(const QString* name, int area,
                           const QString* addressText, int station,
                           const QByteArray* data, int count, int id0,
                           int id1) {
  const ComInfo* const settings = Settings();
  if (settings == nullptr) return 0;
  const int address = ReadAddressText(addressText);
  if (address < 0 || count > kMaxRunRegisters) return 0;

  VarInfo w = OwnRequest(
      *settings,
      {id0, id1, ZUMIK_KIND_WRITE, name, addressText, area, address,
       settings->multiStation != 0 ? station : settings->stationNo, count});
  const QByteArray bytes = data != nullptr ? *data : QByteArray();
  const bool multi = settings->multiStation != 0;

  if (settings->writeMode != ZUMIK_WRITE_MODE_DEVICE) {  // store only
    w.payload = bytes;
    WriteThrough(w, multi);
    return 1;
  }

  if (area != 0) return 0;
  const RunSplit split(address, count, settings->maxRegisters);
  if (split.pieces() == 0) return 0;
  const bool sendable = settings->binaryProtocol != 0
                            ? BinaryPiecesFit(w.station, split)
                            : AsciiPiecesFit(bytes, split);
  if (!sendable) return 0;
  const int queued = QueueWritePieces(w, bytes, split);
  // While the link is down the local stores take the value at once; else
  // they take it when the write frame is built.
  if (linkFailed.load(std::memory_order_relaxed) != 0) {
    for (int k = 0; k < split.pieces(); ++k) {
      if (split.count(k) < 2) continue;  // holds no whole value
      w.start = split.start(k);
      w.count = split.count(k);
      w.payload = PiecePayload(bytes, split.offset(k), split.count(k));
      WriteThrough(w, multi);
    }
  }
  return queued;
}

// Every piece of a write, each as a write queued on its own would be: it
// replaces a waiting write of the same registers (never the first entry),
// or is appended while the queue holds fewer than 1024. If memory runs out
// on the way, none of the pieces stays queued. The caller must not hold
// queueMutex.
int ZUMIK::QueueWritePieces(VarInfo w, const QByteArray& bytes,
                            const RunSplit& split) {
  ScopedLock lock(&queueMutex);
  // Which waiting write each piece replaces; the first match in queue order.
  // A piece and an entry match on station, area, start and count.
  std::vector<std::pair<int, int>> replaces;  // (piece, entry), by piece
  for (int i = 1; i < writeQueue.size(); ++i) {
    const VarInfo& e = writeQueue.at(i);
    const int k = e.station == w.station && e.area == w.area
                      ? split.pieceAt(e.start)
                      : -1;
    if (k >= 0 && e.count == split.count(k)) replaces.push_back({k, i});
  }
  std::sort(replaces.begin(), replaces.end());  // by piece, then entry
  std::vector<std::pair<int, VarInfo>> undo;
  undo.reserve(replaces.size());
  const int before = writeQueue.size();
  size_t next = 0;  // the next entry of replaces
  try {
    for (int k = 0; k < split.pieces(); ++k) {
      int entry = -1;
      if (next < replaces.size() && replaces[next].first == k) {
        entry = replaces[next].second;
        while (next < replaces.size() && replaces[next].first == k) ++next;
      }
      if (entry < 0 && writeQueue.size() >= kQueueLimit) {
        if (next == replaces.size()) break;  // nothing left to do
        continue;
      }
      w.start = split.start(k);
      w.count = split.count(k);
      w.payload = PiecePayload(bytes, split.offset(k), split.count(k));
      if (entry >= 0) {
        undo.push_back({entry, writeQueue.at(entry)});
        writeQueue[entry] = w;
      } else {
        writeQueue.append(w);
      }
    }
  } catch (...) {
    while (writeQueue.size() > before) writeQueue.removeLast();
    for (const std::pair<int, VarInfo>& u : undo)
      writeQueue[u.first] = u.second;
    throw;
  }
  return writeQueue.size();
}
