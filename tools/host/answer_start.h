// Where the answer to a request frame begins among the bytes that came
// back. A line carries more than answers: noise, and the answer to an
// earlier frame that came too late for it. Neither may be taken for the
// answer to the frame in flight.
#ifndef ZUMIK_TOOLS_HOST_ANSWER_START_H
#define ZUMIK_TOOLS_HOST_ANSWER_START_H

#include <cstddef>
#include <string>

namespace host {

// The number of leading bytes of `received` that cannot be the start of
// the answer to `frame`. The answer to a poll begins with STX and the
// polled mnemonic, to a binary read with STX, the station and the register
// count, to an ASCII write with ACK or NAK, to a binary write with ACK, the
// host word, kind, tag and station. Bytes at the end that could still grow
// into such a beginning are kept. For a frame of no known kind nothing is
// skipped.
std::size_t NoiseBeforeAnswer(const std::string& frame,
                              const std::string& received);

// The same, with the beginnings worked out once for the frame in flight:
// the filter runs on every piece of the answer that comes.
class AnswerStart {
 public:
  explicit AnswerStart(const std::string& frame);
  std::size_t NoiseBefore(const std::string& received) const;

 private:
  static constexpr std::size_t kLongestHead = 5;
  struct Head {
    char bytes[kLongestHead];
    std::size_t size = 0;
  };
  bool MayStartAt(const std::string& received, std::size_t at,
                  const Head& head) const;
  Head heads_[2];
  std::size_t count_ = 0;
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_ANSWER_START_H
