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

// The counts move whether or not the builder made a frame. The caller holds
// queueMutex.
void ZUMIK::ServeNextRequest(ComInfo& settings) {
  const bool binary = settings.binaryProtocol != 0;
  if (!writeQueue.isEmpty() && writesServed < kBurstLength) {
    sourceKind = kFromWriteQueue;
    if (binary)
      BuildBinaryWriteFrame(settings, writeQueue.first());
    else
      BuildWriteFrame(settings, writeQueue.first());
    ++writesServed;
  } else if (!onceQueue.isEmpty() && onceServed < kBurstLength) {
    sourceKind = kFromOnceQueue;
    BuildReadFrame(settings, onceQueue.first(), binary);
    ++onceServed;
  } else if (!readList.isEmpty()) {
    sourceKind = kFromReadList;
    BuildReadFrame(settings, readList.first(), binary);
    writesServed = 0;
    onceServed = 0;
  } else {
    writesServed = 0;
    onceServed = 0;
    settings.cycleDone = 1;
  }
}
