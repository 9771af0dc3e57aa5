#include "decode/answer.h"

namespace {

// A write is acknowledged by a single ACK (ASCII) or, for a binary write
// frame, by an 8-byte answer whose last byte is the XOR of bytes 1 to 6.
Verdict CheckWriteAnswer(const AnswerBytes& answer, bool binary) {
  const unsigned char* b = answer.data;
  if (binary) {
    if (answer.count != kBinaryWriteAnswerSize || answer.held < answer.count)
      return Verdict::kBad;
    return XorCheck(b + 1, kBinaryWriteAnswerSize - 2) == b[7]
               ? Verdict::kAcknowledged
               : Verdict::kBad;
  }
  return answer.count == kWriteAnswerSize && answer.held > 0 && b[0] == kAck
             ? Verdict::kAcknowledged
             : Verdict::kBad;
}

}  // namespace

AnswerBytes AnswerBytesOf(const QByteArray* answer, int received) {
  static const unsigned char kNothing = 0;
  if (answer == nullptr) return {&kNothing, received, 0};
  return {reinterpret_cast<const unsigned char*>(answer->constData()), received,
          answer->size()};
}

ExpectedAnswer ExpectedAnswerOf(const ComFrame& frame) {
  ExpectedAnswer e = {
      FamilyOfFrame(frame.frame.size()),
      frame.request.kind,
      {frame.expectedLength, frame.valueOffset, frame.valueLength},
      {0, 0}};
  if (e.family == FrameFamily::kPoll && frame.frame.size() == kPollFrameSize) {
    const char* f = frame.frame.constData();
    e.mnemonic[0] = static_cast<unsigned char>(f[kPollMnemonicAt]);
    e.mnemonic[1] = static_cast<unsigned char>(f[kPollMnemonicAt + 1]);
  }
  return e;
}

namespace {

bool EchoesMnemonic(const ExpectedAnswer& expected, const AnswerBytes& answer) {
  if (expected.family != FrameFamily::kPoll) return true;
  const unsigned char* echo = answer.data + kPollAnswerMnemonicAt;
  return answer.count > kPollAnswerMnemonicAt + 1 &&
         echo[0] == expected.mnemonic[0] && echo[1] == expected.mnemonic[1];
}

}  // namespace

Verdict CheckResponse(const ExpectedAnswer& expected,
                      const AnswerBytes& answer) {
  if (expected.kind == ZUMIK_KIND_WRITE)
    return CheckWriteAnswer(answer, expected.family == FrameFamily::kBinary);
  // The block check covers bytes 1 to count - 2 and stands in the last byte;
  // fewer than 3 bytes leave nothing to cover.
  const int count = answer.count;
  if (count < 3 || count > answer.held) return Verdict::kBad;
  const unsigned char* b = answer.data;
  if (XorCheck(b + 1, std::uint16_t(count - 2)) != b[count - 1])
    return Verdict::kBad;
  if (expected.kind != ZUMIK_KIND_READ) return Verdict::kBad;
  return EchoesMnemonic(expected, answer) ? Verdict::kValue : Verdict::kBad;
}

Judgement JudgeAnswer(const ExpectedAnswer& expected,
                      const AnswerBytes& answer) {
  const int wanted = expected.shape.expectedLength;
  if (answer.count == 0 && wanted != 0)
    return {AnswerFault::kNoAnswer, Verdict::kBad};
  if (wanted != answer.count && wanted != -1)
    return {AnswerFault::kWrongLength, Verdict::kBad};
  const Verdict verdict = CheckResponse(expected, answer);
  if (verdict == Verdict::kBad) return {AnswerFault::kBadAnswer, verdict};
  return {AnswerFault::kNone, verdict};
}
