#include "answer_start.h"

#include <algorithm>
#include <vector>

#include "instrument.h"

namespace host {

namespace {

// The bytes each possible answer to the frame begins with.
std::vector<std::string> AnswerHeads(const std::string& frame) {
  using instrument::FrameType;
  const instrument::Request r = instrument::ParseRequest(frame);
  switch (r.type) {
    case FrameType::kPoll:
      return {instrument::kStx + frame.substr(5, 2)};
    case FrameType::kWrite:
      return {std::string(1, instrument::kAck),
              std::string(1, instrument::kNak)};
    case FrameType::kBinaryRead:
      return {std::string{instrument::kStx, char(r.station & 0xFF),
                          char(r.count & 0xFF)}};
    case FrameType::kBinaryWrite:
      return {instrument::BinaryWriteAnswer(r).substr(0, 5)};
    case FrameType::kNone:
      break;
  }
  return {};
}

bool MayStartAt(const std::string& received, std::size_t at,
                const std::string& head) {
  const std::size_t n = std::min(head.size(), received.size() - at);
  return received.compare(at, n, head, 0, n) == 0;
}

}  // namespace

std::size_t NoiseBeforeAnswer(const std::string& frame,
                              const std::string& received) {
  const std::vector<std::string> heads = AnswerHeads(frame);
  if (heads.empty()) return 0;
  for (std::size_t at = 0; at < received.size(); ++at)
    for (const std::string& head : heads)
      if (MayStartAt(received, at, head)) return at;
  return received.size();
}

}  // namespace host
