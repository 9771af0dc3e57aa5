/*
 * Estimates how long an exchange holds the line, answered or silent, building both on the time of
 * one character.
 */
#include "line_time.h"

#include "line.h"

namespace host {

double CharacterSeconds(const serial::LineSettings& line) {
  const int bits =
      1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
  // A rate of zero or less counts as 9600, as in DefaultGuardMs; 8N1 there takes 10 bits, about
  // 1.04 ms.
  return double(bits) / double(line.baud > 0 ? line.baud : 9600);
}

double AnsweredSeconds(const ExchangeSize& size,
                       const serial::LineSettings& line,
                       const LoopSettings& loop) {
  const double characters = CharacterSeconds(line);
  const double answer = size.answerBytes >= 0 ? size.answerBytes * characters
                                              : loop.gapMs / 1000.0;
  return size.frameBytes * characters + answer;
}

double SilentSeconds(const ExchangeSize& size, const serial::LineSettings& line,
                     const LoopSettings& loop) {
  // Zero stays zero, meaning no guard; a negative value takes the default.
  const int guardMs = loop.guardMs >= 0
                          ? loop.guardMs
                          : DefaultGuardMs(loop.timeoutMs, line.baud);
  const double tryTime = size.frameBytes * CharacterSeconds(line) +
                         (loop.timeoutMs + guardMs) / 1000.0;
  // With 2 retries, 500 ms timeout and 517 ms default guard at 9600 baud: 3 * 1.017 s plus three
  // frames.
  return (1 + loop.retries) * tryTime;
}

}  // namespace host
