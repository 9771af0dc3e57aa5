/*
 * Finds where an answer can begin by matching the received bytes against the beginnings the
 * request allows. The constructor parses the request once and stores these beginnings; NoiseBefore
 * then only reads them, so it can run again whenever more bytes have come.
 */
#include "answer_start.h"

#include <algorithm>
#include <initializer_list>

#include "instrument.h"

namespace host {

AnswerStart::AnswerStart(const std::string& frame) {
  using instrument::FrameType;
  const instrument::Request r = instrument::ParseRequest(frame);
  // Each call adds one alternative beginning. Nothing checks the bounds here: a new case must stay
  // within two heads of kLongestHead bytes.
  const auto add = [this](std::initializer_list<char> bytes) {
    Head& h = heads_[count_++];
    for (char c : bytes) h.bytes[h.size++] = c;
  };
  switch (r.type) {
    case FrameType::kPoll:
      add({instrument::kStx, frame[5], frame[6]});
      break;
    case FrameType::kWrite:
      add({instrument::kAck});
      add({instrument::kNak});
      break;
    case FrameType::kBinaryRead:
      add({instrument::kStx, char(r.station & 0xFF), char(r.count & 0xFF)});
      break;
    case FrameType::kBinaryWrite: {
      const std::string head = instrument::BinaryWriteAnswer(r);
      add({head[0], head[1], head[2], head[3], head[4]});
      break;
    }
    case FrameType::kNone:
      break;
  }
}

bool AnswerStart::MayStartAt(const std::string& received, std::size_t at,
                             const Head& head) const {
  // Near the end only the bytes present are compared, so a lone STX as the last byte still matches
  // a three-byte head and is kept.
  const std::size_t n = std::min(head.size, received.size() - at);
  return received.compare(at, n, head.bytes, n) == 0;
}

std::size_t AnswerStart::NoiseBefore(const std::string& received) const {
  if (count_ == 0) return 0;
  for (std::size_t at = 0; at < received.size(); ++at)
    for (std::size_t h = 0; h < count_; ++h)
      if (MayStartAt(received, at, heads_[h])) return at;
  // No position fits any head, so all of it is noise; empty input gives 0.
  return received.size();
}

std::size_t NoiseBeforeAnswer(const std::string& frame,
                              const std::string& received) {
  return AnswerStart(frame).NoiseBefore(received);
}

}  // namespace host
