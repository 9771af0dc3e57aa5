// The builders' stateful part: the frame bytes come from the pure encoders;
// here the frame is queued, the host notified and the write written
// through. Each runs on the cycle thread with queueMutex held.
#include "core/driver.h"
#include "frames/ascii_frames.h"
#include "frames/binary_frames.h"

// The frame is filled in its list entry: a ComFrame built aside and then
// appended would be copied, with its byte arrays and strings, once more.
void ZUMIK::QueueFrame(ComInfo& settings, const QByteArray& bytes,
                       const AnswerShape& shape, const VarInfo& request) {
  sendList.append(ComFrame());
  ComFrame& f = sendList.last();
  f.frame = bytes;
  f.frameLength = bytes.size();
  f.expectedLength = shape.expectedLength;
  f.valueOffset = shape.valueOffset;
  f.valueLength = shape.valueLength;
  f.request = request;
  f.reserved[0] = f.reserved[1] = f.reserved[2] = 0;
  settings.framesDone = 0;
  settings.framesInRequest = 1;
}

bool ZUMIK::BuildReadFrame(ComInfo& settings, const VarInfo& request,
                           bool binary) {
  return binary ? BuildBinaryReadFrame(settings, request)
                : BuildPollFrame(settings, request);
}

bool ZUMIK::BuildPollFrame(ComInfo& settings, const VarInfo& request) {
  QByteArray bytes;
  AnswerShape shape;
  if (!EncodePollFrame(request, bytes, shape)) return false;
  QueueFrame(settings, bytes, shape, request);
  return true;
}

// The host hears of every write handed to this builder, framed or not. The
// local store takes the value at once while the link is up; a value the
// frame cannot show is stored nowhere.
bool ZUMIK::BuildWriteFrame(ComInfo& settings, const VarInfo& request) {
  QByteArray bytes;
  AnswerShape shape;
  const bool built = EncodeWriteFrame(request, bytes, shape);
  if (built) QueueFrame(settings, bytes, shape, request);
  NotifyHost(request.hostWord0);
  if (built && linkFailed.load(std::memory_order_relaxed) == 0)
    WriteThrough(request, settings.multiStation != 0);
  return built;
}

bool ZUMIK::BuildBinaryReadFrame(ComInfo& settings, const VarInfo& request) {
  QByteArray bytes;
  AnswerShape shape;
  if (!EncodeBinaryReadFrame(request, bytes, shape)) return false;
  QueueFrame(settings, bytes, shape, request);
  return true;
}

// Binary writes reach the local store whatever the link's state.
bool ZUMIK::BuildBinaryWriteFrame(ComInfo& settings, const VarInfo& request) {
  QByteArray bytes;
  AnswerShape shape;
  if (!EncodeBinaryWriteFrame(request, bytes, shape)) return false;
  QueueFrame(settings, bytes, shape, request);
  WriteThrough(request, settings.multiStation != 0);
  return true;
}
