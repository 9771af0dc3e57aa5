// One-shot reads and writes: the two queues the scheduler serves before the
// cyclic list, and the host's value writes.
#include <utility>
#include <vector>

#include "core/driver.h"
#include "core/scoped_lock.h"
#include "frames/binary_frames.h"
#include "vars/address_text.h"
#include "vars/own_request.h"
#include "vars/queue_plan.h"
#include "vars/run_split.h"
#include "vars/station_mode.h"

int ZUMIK::AddListOnceReadVar(VarInfo* var, int mode) {
  const ComInfo* const settings = Settings();
  if (settings == nullptr || var == nullptr) return 0;
  // The testing path reads for the settings' station in single-station mode.
  const bool append = mode == ZUMIK_LIST_APPEND;
  const int station =
      append ? var->station : EffectiveStation(*settings, var->station);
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
      if (!OnceReadWaiting(onceQueue, *var)) onceQueue.append(*var);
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
  const int replaced = ReplacedWrite(writeQueue, *var);
  if (replaced >= 0)
    writeQueue[replaced] = *var;
  else if (writeQueue.size() < kQueueLimit)
    writeQueue.append(*var);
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
      *settings, {id0, id1, ZUMIK_KIND_WRITE, name, addressText, area, address,
                  EffectiveStation(*settings, station), count});
  const QByteArray bytes = data != nullptr ? *data : QByteArray();
  const bool multi = IsMultiStation(*settings);

  if (settings->writeMode != ZUMIK_WRITE_MODE_DEVICE) {  // store only
    w.payload = bytes;
    WriteThrough(w, multi);
    return 1;
  }

  if (area != 0) return 0;
  const RunSplit split(address, count, settings->maxRegisters);
  if (split.pieces() == 0) return 0;
  if (!WritePiecesFit(settings->binaryProtocol != 0, w.station, bytes, split))
    return 0;
  const int queued = QueueWritePieces(w, bytes, split);
  // While the link is down the local stores take the value at once; else
  // they take it when the write frame is built.
  if (linkFailed.load(std::memory_order_relaxed) != 0) {
    for (int k = 0; k < split.pieces(); ++k) {
      if (split.count(k) < 2) continue;  // holds no whole value
      w.start = split.start(k);
      w.count = split.count(k);
      w.payload = PiecePayload(bytes, split, k);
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
  const std::vector<PieceReplacement> replaces =
      PlanPieceReplacements(writeQueue, w, split);
  std::vector<std::pair<int, VarInfo>> undo;
  undo.reserve(replaces.size());
  const int before = writeQueue.size();
  size_t next = 0;  // the next entry of replaces
  try {
    for (int k = 0; k < split.pieces(); ++k) {
      int entry = -1;
      if (next < replaces.size() && replaces[next].piece == k) {
        entry = replaces[next].entry;
        while (next < replaces.size() && replaces[next].piece == k) ++next;
      }
      if (entry < 0 && writeQueue.size() >= kQueueLimit) {
        if (next == replaces.size()) break;  // nothing left to do
        continue;
      }
      w.start = split.start(k);
      w.count = split.count(k);
      w.payload = PiecePayload(bytes, split, k);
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
