// DataCom: judges the answer to the frame in flight, stores its value, and
// then either leaves the frame for a repeat or settles the request.
#include <QtCore/QtGlobal>
#include <new>

#include "core/driver.h"
#include "core/request_copy.h"
#include "core/scoped_lock.h"
#include "vars/station_mode.h"

namespace {

int FailureCode(AnswerFault fault, bool own, int hostWord0) {
  int base = 0;
  switch (fault) {
    case AnswerFault::kNoAnswer:
      base = own ? ZUMIK_FAIL_NO_ANSWER : ZUMIK_FAIL_FOREIGN_NO_ANSWER;
      break;
    case AnswerFault::kWrongLength:
      base = own ? ZUMIK_FAIL_LENGTH : ZUMIK_FAIL_FOREIGN_LENGTH;
      break;
    default:
      base = own ? ZUMIK_FAIL_CHECK : ZUMIK_FAIL_FOREIGN_CHECK;
      break;
  }
  const int k =
      hostWord0 >= 0 && hostWord0 < ZUMIK_FAIL_GROUP_SIZE ? hostWord0 : 0;
  return base + 1 + k;
}

// Host counters wrap instead of overflowing.
void Increment(int& counter) { counter = int(unsigned(counter) + 1u); }

// Data shared is equal without a look at it: the frame's copy of a request
// shares the entry's strings and payload.
template <typename Shared>
bool SameData(const Shared& a, const Shared& b) {
  return a.isSharedWith(b) || a == b;
}

// Every field alike: the list entry is the request the frame carries.
bool SameRequest(const VarInfo& a, const VarInfo& b) {
  return a.hostWord0 == b.hostWord0 && a.hostWord1 == b.hostWord1 &&
         a.kind == b.kind && a.protocol == b.protocol && a.tag == b.tag &&
         a.area == b.area && a.start == b.start && a.station == b.station &&
         a.count == b.count && a.aux1 == b.aux1 && a.aux2 == b.aux2 &&
         SameData(a.name, b.name) && SameData(a.addressText, b.addressText) &&
         SameData(a.payload, b.payload);
}

// Every field but the payload, which the result record never carries.
void CopyToResult(VarInfo& result, const VarInfo& entry) {
  CopyRequestFields(result, entry);
  if (!result.payload.isNull()) result.payload = QByteArray();
}

}  // namespace

// The result code of this answer. Values are decoded here, under cacheMutex
// alone. An acknowledgement carries no value: only a read answer is decoded,
// for an own request, or for a foreign one that asks for it with aux1 -1.
int ZUMIK::JudgeAndDecode(const InFlight& flight, const AnswerBytes& answer) {
  const Judgement j = JudgeAnswer(flight.expected, answer);
  if (j.fault != AnswerFault::kNone)
    return FailureCode(j.fault, flight.own, flight.frame.request.hostWord0);
  const bool decodes =
      flight.own || flight.frame.request.aux1 == ZUMIK_AUX1_DECODE;
  if (decodes && j.verdict == Verdict::kValue) DecodeResponse(flight, answer);
  if (flight.own) return ZUMIK_RESULT_DONE;
  if (flight.frame.request.aux1 != ZUMIK_AUX1_DECODE)
    return ZUMIK_RESULT_FOREIGN_DONE;
  return flight.settings.framesDone == 1 ? ZUMIK_RESULT_FOREIGN_DONE
                                         : ZUMIK_RESULT_DONE;
}

VarInfo* ZUMIK::DataCom(const QByteArray* answer, int received) {
  resultVar.resultCode = ZUMIK_RESULT_DONE;
  ComInfo* const settings = Settings();
  if (settings == nullptr || sendList.isEmpty()) return &resultVar;

  const ComFrame& frame = sendList.first();
  const InFlight flight = {*settings, frame, ExpectedAnswerOf(frame),
                           IsMultiStation(*settings),
                           frame.request.tag == settings->ownTag};
  int code;
  try {
    code = JudgeAndDecode(flight, AnswerBytesOf(answer, received));
  } catch (const std::bad_alloc&) {
    // The value could not be stored: nothing has changed yet, and the
    // frame goes out again, as after a bad answer.
    resultVar.resultCode = ZUMIK_RESULT_RETRY;
    return &resultVar;
  }

  // The cache lock is released; from here on the request lists change.
  ScopedLock lock(&queueMutex);
  const bool accepted = ZumikResultIsAccepted(code);
  if (accepted) {
    linkFailed.store(0, std::memory_order_relaxed);
    Increment(settings->framesDone);
    if (settings->framesDone < settings->framesInRequest) {
      RetireFrame();
      resultVar.resultCode = code;  // more frames of this request to come
      return &resultVar;
    }
    if (settings->cycleDone == 0 && flight.own) {
      ++passCount;
      if (passCount > readList.size()) {
        passCount = 0;
        settings->cycleDone = 1;
      }
    }
  } else {
    linkFailed.store(1, std::memory_order_relaxed);
    passCount = 0;
    settings->cycleDone = 0;
    Increment(settings->retryCount);
    if (settings->retryCount <= settings->retryLimit) {
      resultVar.resultCode = ZUMIK_RESULT_RETRY;  // the frame goes out again
      return &resultVar;
    }
    settings->retryCount = 0;  // failed for good
  }

  Settle(flight, !accepted);
  // The frame in flight goes last: the settlement reads its request.
  RetireFrame();
  if (!accepted) sendList.clear();
  resultVar.resultCode = code;
  return &resultVar;
}

// Takes the served request off its list (a cyclic one goes to the end),
// reports own one-shot reads, and after a final failure tells the host and
// drops the requests queued for the same device. The request settled is the
// one the frame was built from: when the host has rebuilt the cyclic list
// (or a list is empty) under the frame in flight, its list's head is
// another request, and nothing is rotated or removed. The caller holds
// queueMutex.
void ZUMIK::Settle(const InFlight& flight, bool failedForGood) {
  const VarInfo& settled = flight.frame.request;
  QList<VarInfo>* const list = SourceList();
  if (list != nullptr) {
    const bool atHead = !list->isEmpty() && SameRequest(list->first(), settled);
    if (atHead && sourceKind == kFromOnceQueue && flight.own)
      ReportOnceRead(flight.settings, failedForGood);
    CopyToResult(resultVar, settled);
    if (atHead) {
      if (sourceKind == kFromReadList)
        RotateReadList();
      else
        list->removeFirst();
    }
  }
  if (!failedForGood) return;
  NotifyHost(settled.hostWord0);
  DropQueuedRequests(flight.multi, settled.station);
}
