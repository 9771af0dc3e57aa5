// The queue operations that several steps share: the scheduler, the
// builders and the response cycle call them, and they call none of those.
// Each runs on the cycle thread with queueMutex held (RetireFrame touches
// only the cycle thread's own frames).
#include "core/driver.h"

namespace {

// Lists up to this long rotate by a shift within their array.
constexpr int kShiftedRotationLimit = 256;

}  // namespace

// The frame in flight goes back to the spare list, its node and bytes kept;
// only a write's payload is let go, which can be the host's. (sendList
// holds one frame at most: the scheduler builds only while it is empty.)
void ZUMIK::RetireFrame() {
  if (sendList.size() != 1 || !spareFrame.isEmpty()) {
    sendList.removeFirst();
    return;
  }
  sendList.swap(spareFrame);
  QByteArray& payload = spareFrame.first().request.payload;
  if (!payload.isNull()) payload = QByteArray();
}

QList<VarInfo>* ZUMIK::SourceList() {
  switch (sourceKind) {
    case kFromWriteQueue:
      return &writeQueue;
    case kFromOnceQueue:
      return &onceQueue;
    case kFromReadList:
      return &readList;
    case kNothingServed:
      break;
  }
  return nullptr;
}

// The first one-shot read is settled; a piece of the same read still
// waiting behind it reports for all of them.
void ZUMIK::ReportOnceRead(const ComInfo& settings, bool failed) {
  const int hostWord0 = onceQueue.first().hostWord0;
  const int hostWord1 = onceQueue.first().hostWord1;
  for (int i = 1; i < onceQueue.size(); ++i)
    if (onceQueue.at(i).hostWord0 == hostWord0 &&
        onceQueue.at(i).hostWord1 == hostWord1)
      return;
  if (onceReadCallback != nullptr)
    onceReadCallback(settings.callbackContext, hostWord0, hostWord1,
                     failed ? ZUMIK_ONCE_READ_FAILED : ZUMIK_ONCE_READ_OK);
}

// The first cyclic entry goes to the end. QList::move(0, last) shifts the
// whole array on every call once the list has reached the end of its block,
// which makes a pass over the list quadratic; taking the entry off the front
// and appending it shifts the array only now and then. Short lists are
// cheaper to shift than to take a heap block for the entry.
void ZUMIK::RotateReadList() {
  if (readList.size() <= kShiftedRotationLimit)
    readList.move(0, readList.size() - 1);
  else
    readList.append(readList.takeFirst());
}

// After a final failure: the station's queued one-shot reads and writes
// (multi-station mode) or all of them go. The caller holds queueMutex.
void ZUMIK::DropQueuedRequests(bool multi, int station) {
  if (!multi) {
    onceQueue.clear();
    writeQueue.clear();
    return;
  }
  for (QList<VarInfo>* queue : {&onceQueue, &writeQueue})
    for (int i = queue->size() - 1; i >= 0; --i)
      if (queue->at(i).station == station) queue->removeAt(i);
}

void ZUMIK::NotifyHost(int hostWord0) {
  if (noticeCallback == nullptr) return;
  QList<VarInfo> empty;  // the driver's, for the call only
  noticeCallback(&empty, hostWord0, ZUMIK_NOTICE_ARGUMENT);
}
