// ComCommunication: hands out the frame in flight, or builds the next one.
// Writes first, then one-shot reads, then the cyclic list; at most five
// writes and five one-shot reads in a row before a cyclic read.
#include "core/driver.h"
#include "core/scoped_lock.h"

namespace {
// Writes (and, apart, one-shot reads) served in a row before the cyclic
// list has its turn.
constexpr int kBurstLength = 5;
}  // namespace

ComFrame* ZUMIK::ComCommunication() {
  ComInfo* const settings = Settings();
  if (settings == nullptr) return nullptr;
  // A frame still waiting for its answer (or for its repeat) goes out again.
  if (!sendList.isEmpty()) return &sendList.first();

  ScopedLock lock(&queueMutex);
  ServeNextRequest(*settings);
  return sendList.isEmpty() ? nullptr : &sendList.first();
}

// Serves the next request whose frame can be built. A queue head that can
// never become a frame (an ASCII write the write frame cannot carry, a read
// of another area in ASCII, a binary request for a station the frame cannot
// address) leaves its queue, reported as a failed request of its kind, and a
// cyclic entry that cannot goes to the end of the list: either way the
// requests behind it go out in this same call. The counts move whether or
// not the builder made a frame. The caller holds queueMutex.
void ZUMIK::ServeNextRequest(ComInfo& settings) {
  const bool binary = settings.binaryProtocol != 0;
  int cyclicTries = readList.size();
  for (;;) {
    if (!writeQueue.isEmpty() && writesServed < kBurstLength) {
      sourceKind = kFromWriteQueue;
      const VarInfo& head = writeQueue.first();
      const bool built = binary ? BuildBinaryWriteFrame(settings, head)
                                : BuildAsciiWriteFrame(settings, head);
      ++writesServed;
      if (built) return;
      // The ASCII builder has told the host already, as it does for every
      // write it is handed.
      if (binary) NotifyHost(head.hostWord0);
      writeQueue.removeFirst();
    } else if (!onceQueue.isEmpty() && onceServed < kBurstLength) {
      sourceKind = kFromOnceQueue;
      const VarInfo& head = onceQueue.first();
      const bool built = BuildReadFrame(settings, head, binary);
      ++onceServed;
      if (built) return;
      if (head.tag == settings.ownTag) ReportOnceRead(settings, true);
      NotifyHost(head.hostWord0);
      onceQueue.removeFirst();
    } else if (!readList.isEmpty()) {
      if (cyclicTries-- <= 0) return;  // none of them can be sent
      sourceKind = kFromReadList;
      const bool built = BuildReadFrame(settings, readList.first(), binary);
      writesServed = 0;
      onceServed = 0;
      if (built) return;
      RotateReadList();
    } else {
      writesServed = 0;
      onceServed = 0;
      settings.cycleDone = 1;
      return;
    }
  }
}
