// ComCommunication: hands out the frame in flight, or builds the next one.
// Writes first, then one-shot reads, then the cyclic list; at most five
// writes and five one-shot reads in a row before a cyclic read.
#include "core/driver.h"
#include "core/scoped_lock.h"

namespace {
constexpr int kBurstLimit = 4;  // served while the count is at most this
}

ComFrame* ZUMIK::ComCommunication() {
  ComInfo* const settings = Settings();
  if (settings == nullptr) return nullptr;
  // A frame still waiting for its answer (or for its repeat) goes out again.
  if (!sendList.isEmpty()) return &sendList.first();

  ScopedLock lock(&queueMutex);
  const bool binary = settings->binaryProtocol != 0;
  if (!writeQueue.isEmpty() && writesServed <= kBurstLimit) {
    sourceKind = kFromWriteQueue;
    if (binary)
      BuildBinaryWriteFrame(writeQueue.first());
    else
      BuildWriteFrame(writeQueue.first());
    ++writesServed;
  } else if (!onceQueue.isEmpty() && onceServed <= kBurstLimit) {
    sourceKind = kFromOnceQueue;
    if (binary)
      BuildBinaryReadFrame(onceQueue.first());
    else
      BuildPollFrame(onceQueue.first());
    ++onceServed;
  } else if (!readList.isEmpty()) {
    sourceKind = kFromReadList;
    if (binary)
      BuildBinaryReadFrame(readList.first());
    else
      BuildPollFrame(readList.first());
    writesServed = 0;
    onceServed = 0;
  } else {
    writesServed = 0;
    onceServed = 0;
    settings->cycleDone = 1;
  }
  return sendList.isEmpty() ? nullptr : &sendList.first();
}
