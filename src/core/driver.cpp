#include "core/driver.h"

#include <cstring>

LocalRegister* ZUMIK::localRegister = nullptr;

// Members build in declaration order: the five lists, the two mutexes (both
// non-recursive), resultVar, then the counters and the stores.
ZUMIK::ZUMIK()
    : comInfo(nullptr),
      onceReadCallback(nullptr),
      noticeCallback(nullptr),
      resultVar(),
      sourceKind(kNothingServed),
      writesServed(0),
      onceServed(0),
      passCount(0),
      linkFailed(0) {
  resultVar.hostWord0 = resultVar.hostWord1 = resultVar.kind = 0;
  resultVar.protocol = resultVar.tag = resultVar.resultCode = 0;
  resultVar.area = resultVar.start = resultVar.station = 0;
  resultVar.count = resultVar.aux1 = resultVar.aux2 = 0;
  std::memset(valueBuffer, 0, sizeof valueBuffer);
}

void ZUMIK::SetComInfo(ComInfo* info) {
  // Released: a thread that finds the record also finds what the host
  // wrote into it before.
  comInfo.store(info, std::memory_order_release);
  if (info == nullptr) return;
  info->clearedWord52 = 0;
  info->clearedWord40 = 0;
}

void ZUMIK::RegistCallBackFuncIntf(OnceReadCallback onceRead,
                                   NoticeCallback notice) {
  onceReadCallback = onceRead;
  noticeCallback = notice;
}

// The first and third arguments are the host's and mean nothing to the
// driver.
void ZUMIK::FlashLocalRegister(int /*first*/, LocalRegister* block,
                               int /*third*/) {
  localRegister = block;
}
