// One-shot reads and writes: the two queues the scheduler serves before the
// cyclic list, and the host's value writes.
#include <cstring>

#include "core/driver.h"
#include "core/scoped_lock.h"
#include "frames/ascii_frames.h"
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

}  // namespace

int ZUMIK::AddListOnceReadVar(VarInfo* var, int mode) {
  const ComInfo* const settings = Settings();
  if (settings == nullptr || var == nullptr) return 0;
  if (mode == ZUMIK_LIST_APPEND) {
    ScopedLock lock(&queueMutex);
    onceQueue.append(*var);
    return onceQueue.size();
  }

  const int address = ReadAddressText(var->addressText);
  if (address < 0) return 0;
  var->aux1 = 0;
  var->aux2 = 0;
  if (settings->multiStation == 0) var->station = settings->stationNo;
  // Area 0 starts at the address text; other areas keep their own start.
  if (var->area == 0) var->start = address;
  const RunSplit split(var->start, var->count, settings->maxRegisters);

  ScopedLock lock(&queueMutex);
  for (int k = 0; k < split.pieces(); ++k) {
    var->start = split.start(k);
    var->count = split.count(k);
    bool waiting = false;
    for (int i = 0; i < onceQueue.size() && !waiting; ++i)
      waiting = SameOnceRead(onceQueue.at(i), *var);
    if (!waiting && onceQueue.size() < kQueueLimit) onceQueue.append(*var);
  }
  return onceQueue.size();
}

int ZUMIK::AddListWriteVar(const VarInfo* var, int mode) {
  if (var == nullptr) return 0;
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
  if (address < 0) return 0;

  VarInfo w = OwnRequest(
      *settings,
      {id0, id1, ZUMIK_KIND_WRITE, name, addressText, area, address,
       settings->multiStation != 0 ? station : settings->stationNo, count});
  const QByteArray bytes = data != nullptr ? *data : QByteArray();

  if (settings->writeMode != ZUMIK_WRITE_MODE_DEVICE) {  // store only
    w.payload = bytes;
    WriteThrough(w, settings->multiStation != 0);
    return 1;
  }

  if (area != 0) return 0;
  const RunSplit split(address, count, settings->maxRegisters);
  if (split.pieces() == 0) return 0;
  // Payloads beyond what a byte array holds cannot be built.
  if (split.count(0) > 0x3FFFFFFF) return 0;
  if (settings->binaryProtocol == 0) {
    for (int k = 0; k < split.pieces(); ++k)
      if (!PieceFitsWriteField(bytes, split.offset(k), split.count(k)))
        return 0;
  }
  int queued = 0;
  for (int k = 0; k < split.pieces(); ++k) {
    w.start = split.start(k);
    w.count = split.count(k);
    w.payload = PiecePayload(bytes, split.offset(k), split.count(k));
    queued = AddListWriteVar(&w, ZUMIK_LIST_QUEUE);
    // While the link is down the local stores take the value at once; else
    // they take it when the write frame is built.
    if (linkFailed.load(std::memory_order_relaxed) != 0)
      WriteThrough(w, settings->multiStation != 0);
  }
  return queued;
}
