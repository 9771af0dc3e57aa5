// Judging an answer and taking its value out, from the answer's bytes and
// what the frame in flight expects alone.
#ifndef ZUMIK_DECODE_ANSWER_H
#define ZUMIK_DECODE_ANSWER_H

#include "decode/conversions.h"
#include "frames/wire.h"
#include "zumik.h"

// The bytes that came back. count is what the host says arrived, held what
// its array holds: only the smaller number of bytes is ever read.
struct AnswerBytes {
  const unsigned char* data;
  int count;
  int held;
  int usable() const { return count < held ? count : held; }
};

AnswerBytes AnswerBytesOf(const QByteArray* answer, int received);

// What the frame in flight expects back, worked out from it once.
struct ExpectedAnswer {
  FrameFamily family;
  int kind;  // the request's kind: ZUMIK_KIND_READ or ZUMIK_KIND_WRITE
  AnswerShape shape;
  // A poll answer repeats the mnemonic its frame asked for (frame bytes 5
  // and 6 at answer bytes 1 and 2): an answer to another poll, come late,
  // cannot pass for this one's.
  unsigned char mnemonic[2];
};

ExpectedAnswer ExpectedAnswerOf(const ComFrame& frame);

// The response check: a read answer whose block check holds (and, for a
// poll, that names the polled mnemonic), an acknowledged write, or a bad
// answer. The values are fixed: hosts and
// tests know them as 1, 2 and 0.
enum class Verdict { kBad = 0, kValue = 1, kAcknowledged = 2 };

Verdict CheckResponse(const ExpectedAnswer& expected,
                      const AnswerBytes& answer);

// Why an exchange failed, or kNone when the answer was accepted.
enum class AnswerFault { kNone, kNoAnswer, kWrongLength, kBadAnswer };

struct Judgement {
  AnswerFault fault;
  Verdict verdict;  // kBad unless fault is kNone
};

// The length tests first (nothing came although something was expected; a
// size other than the expected one, unless any size is), then the check.
Judgement JudgeAnswer(const ExpectedAnswer& expected,
                      const AnswerBytes& answer);

// The value text of a poll answer: a number between blanks, with at most
// one minus sign directly before its digits. Anything else (five blanks, no
// digit, two points, any other character) holds no value.
struct TextValue {
  bool stored;         // false: the field holds no value; nothing changes
  float number;        // the value to store
  DecimalParts parts;  // what the parser block receives with it
};

TextValue DecodeTextValue(const AnswerShape& shape, const AnswerBytes& answer);

// The register data of a binary read answer: values of four bytes, least
// significant first, value i for the request's start + i.
struct RegisterValues {
  const unsigned char* first;
  int count;
};

RegisterValues DecodeRegisterValues(const AnswerShape& shape,
                                    const AnswerBytes& answer,
                                    int registerCount);

#endif  // ZUMIK_DECODE_ANSWER_H
