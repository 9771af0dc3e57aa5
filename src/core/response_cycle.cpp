// DataCom: judges the answer to the frame in flight, stores its value, and
// then either leaves the frame for a repeat or settles the request.
#include "core/driver.h"
#include "core/scoped_lock.h"

namespace {

constexpr int kShiftedRotationLimit = 256;

int FailureCode(int groupBase, int hostWord0) {
  const int k = hostWord0 >= 0 && hostWord0 <= 11 ? hostWord0 : 0;
  return groupBase + 1 + k;
}

bool IsAccepted(int code) {
  return code == ZUMIK_RESULT_DONE || code == ZUMIK_RESULT_FOREIGN_DONE;
}

// Host counters wrap instead of overflowing.
void Increment(int& counter) { counter = int(unsigned(counter) + 1u); }

// Every field but the payload, which the result record never carries.
void CopyToResult(VarInfo& result, const VarInfo& entry) {
  result = entry;
  result.payload = QByteArray();
}

}  // namespace

// The result code of this answer. Values are decoded here, under cacheMutex
// alone.
int ZUMIK::JudgeAnswer(const ComInfo& settings, const QByteArray& answer,
                       int received, bool own) {
  const ComFrame& frame = sendList.first();
  const int hostWord0 = frame.request.hostWord0;
  if (received == 0 && frame.expectedLength != 0)
    return FailureCode(
        own ? ZUMIK_FAIL_NO_ANSWER : ZUMIK_FAIL_FOREIGN_NO_ANSWER, hostWord0);
  if (frame.expectedLength != received && frame.expectedLength != -1)
    return FailureCode(own ? ZUMIK_FAIL_LENGTH : ZUMIK_FAIL_FOREIGN_LENGTH,
                       hostWord0);
  const int check = CheckResponse(answer, received);
  if (check == 0)
    return FailureCode(own ? ZUMIK_FAIL_CHECK : ZUMIK_FAIL_FOREIGN_CHECK,
                       hostWord0);
  if (own) {
    if (check == 1) {
      ScopedLock lock(&cacheMutex);
      DecodeResponse(answer, received);
    }
    return ZUMIK_RESULT_DONE;
  }
  // A foreign request asks for its answer to be decoded with aux1 -1.
  if (frame.request.aux1 != -1) return ZUMIK_RESULT_FOREIGN_DONE;
  {
    ScopedLock lock(&cacheMutex);
    DecodeResponse(answer, received);
  }
  return settings.framesDone == 1 ? ZUMIK_RESULT_FOREIGN_DONE
                                  : ZUMIK_RESULT_DONE;
}

VarInfo* ZUMIK::DataCom(const QByteArray* answer, int received) {
  resultVar.resultCode = ZUMIK_RESULT_DONE;
  ComInfo* const settings = Settings();
  if (settings == nullptr || sendList.isEmpty()) return &resultVar;

  const QByteArray noBytes;
  const bool own = sendList.first().request.tag == settings->ownTag;
  const int code =
      JudgeAnswer(*settings, answer ? *answer : noBytes, received, own);

  // The cache lock is released; from here on the request lists change.
  ScopedLock lock(&queueMutex);
  if (IsAccepted(code)) {
    linkFailed = 0;
    sendList.removeFirst();
    Increment(settings->framesDone);
    if (settings->framesDone < settings->framesInRequest) {
      resultVar.resultCode = code;  // more frames of this request to come
      return &resultVar;
    }
    if (settings->cycleDone == 0 && own) {
      ++passCount;
      if (passCount > readList.size()) {
        passCount = 0;
        settings->cycleDone = 1;
      }
    }
  } else {
    linkFailed = 1;
    passCount = 0;
    settings->cycleDone = 0;
    Increment(settings->retryCount);
    if (settings->retryCount <= settings->retryLimit) {
      resultVar.resultCode = ZUMIK_RESULT_RETRY;  // the frame goes out again
      return &resultVar;
    }
    // Failed for good.
    settings->retryCount = 0;
    sendList.clear();
  }

  Settle(*settings, own);
  if (linkFailed != 0) {
    NotifyHost(resultVar.hostWord0);
    DropQueuedRequests(*settings, resultVar.station);
  }
  resultVar.resultCode = code;
  return &resultVar;
}

// Takes the served request off its list (a cyclic one goes to the end) and
// reports own one-shot reads. The caller holds queueMutex.
void ZUMIK::Settle(const ComInfo& settings, bool own) {
  switch (sourceKind) {
    case kFromWriteQueue:
      if (!writeQueue.isEmpty()) {
        CopyToResult(resultVar, writeQueue.first());
        writeQueue.removeFirst();
      }
      break;
    case kFromOnceQueue:
      if (own && !onceQueue.isEmpty()) {
        const int hostWord0 = onceQueue.first().hostWord0;
        const int hostWord1 = onceQueue.first().hostWord1;
        // A piece of the same read still waiting reports for all of them.
        bool waitsBehind = false;
        for (int i = 1; i < onceQueue.size() && !waitsBehind; ++i)
          waitsBehind = onceQueue.at(i).hostWord0 == hostWord0 &&
                        onceQueue.at(i).hostWord1 == hostWord1;
        if (!waitsBehind && onceReadCallback != nullptr)
          onceReadCallback(settings.callbackContext, hostWord0, hostWord1,
                           linkFailed != 0 ? 2 : 1);
      }
      if (!onceQueue.isEmpty()) {
        CopyToResult(resultVar, onceQueue.first());
        onceQueue.removeFirst();
      }
      break;
    case kFromReadList:
      if (!readList.isEmpty()) {
        CopyToResult(resultVar, readList.first());
        RotateReadList();
      }
      break;
    default:
      break;
  }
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
void ZUMIK::DropQueuedRequests(const ComInfo& settings, int station) {
  if (settings.multiStation == 0) {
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
  noticeCallback(&empty, hostWord0, 1);
}
