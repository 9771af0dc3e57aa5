// The builders' stateful part: the frame bytes come from the pure encoders;
// here the frame is queued, the host notified and the write written
// through. Each runs on the cycle thread with queueMutex held.
#include "core/driver.h"
#include "core/request_copy.h"
#include "frames/ascii_frames.h"
#include "frames/binary_frames.h"
#include "vars/station_mode.h"

// The encoders write into the frame's own byte array, which keeps its block
// from one frame to the next (unless the host still shares it: then it
// takes a block of its own, and the host's copy keeps its bytes).
ComFrame& ZUMIK::FreeFrame() {
  if (spareFrame.isEmpty()) spareFrame.append(ComFrame());
  return spareFrame.first();
}

// The frame is filled in its list node: a ComFrame built aside and then
// appended would be copied, with its byte arrays and strings, once more.
// Inline in each builder: the call costs a poll a tenth of its work, and
// the optimiser's own choice of which builder gets it moves with the size
// of unrelated code.
inline void ZUMIK::QueueFrame(ComInfo& settings, ComFrame& frame,
                              const AnswerShape& shape,
                              const VarInfo& request) {
  frame.frameLength = frame.frame.size();
  frame.expectedLength = shape.expectedLength;
  frame.valueOffset = shape.valueOffset;
  frame.valueLength = shape.valueLength;
  CopyRequest(frame.request, request);
  frame.reserved[0] = frame.reserved[1] = frame.reserved[2] = 0;
  sendList.swap(spareFrame);  // sendList was empty: now it holds the frame
  settings.framesDone = 0;
  settings.framesInRequest = 1;
}

template <ZUMIK::FrameEncoder encode>
bool ZUMIK::QueueEncoded(ComInfo& settings, const VarInfo& request) {
  ComFrame& frame = FreeFrame();
  AnswerShape shape;
  if (!encode(request, frame.frame, shape)) return false;
  QueueFrame(settings, frame, shape, request);
  return true;
}

bool ZUMIK::BuildReadFrame(ComInfo& settings, const VarInfo& request,
                           bool binary) {
  return binary ? BuildBinaryReadFrame(settings, request)
                : BuildAsciiPollFrame(settings, request);
}

bool ZUMIK::BuildAsciiPollFrame(ComInfo& settings, const VarInfo& request) {
  return QueueEncoded<EncodeAsciiPollFrame>(settings, request);
}

bool ZUMIK::BuildBinaryReadFrame(ComInfo& settings, const VarInfo& request) {
  return QueueEncoded<EncodeBinaryReadFrame>(settings, request);
}

// The host hears of every write handed to this builder, framed or not. The
// local store takes the value at once while the link is up; a value the
// frame cannot show is stored nowhere.
bool ZUMIK::BuildAsciiWriteFrame(ComInfo& settings, const VarInfo& request) {
  const bool built = QueueEncoded<EncodeAsciiWriteFrame>(settings, request);
  NotifyHost(request.hostWord0);
  if (built && linkFailed.load(std::memory_order_relaxed) == 0)
    WriteThrough(request, IsMultiStation(settings));
  return built;
}

// Binary writes reach the local store whatever the link's state.
bool ZUMIK::BuildBinaryWriteFrame(ComInfo& settings, const VarInfo& request) {
  if (!QueueEncoded<EncodeBinaryWriteFrame>(settings, request)) return false;
  WriteThrough(request, IsMultiStation(settings));
  return true;
}
