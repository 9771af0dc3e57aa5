// How long exchanges hold the line: the characters of a frame and of its
// answer at the line's rate and character frame, and for a read that gets
// no answer, every try's timeout and the guard after it. The sizes are
// those of the frames the driver builds (Poller::ReadSize).
#ifndef ZUMIK_TOOLS_HOST_LINE_TIME_H
#define ZUMIK_TOOLS_HOST_LINE_TIME_H

#include "line_settings.h"
#include "loop_settings.h"

namespace host {

struct ExchangeSize {
  int frameBytes = 0;
  int answerBytes = 0;  // the answer expected; -1: of open length
};

// A character on the line: start bit, data bits, parity bit, stop bits.
double CharacterSeconds(const serial::LineSettings& line);

// An exchange answered whole: its frame and its answer on the line (an
// answer of open length as its gap). The instrument's own time to answer
// comes on top.
double AnsweredSeconds(const ExchangeSize& size,
                       const serial::LineSettings& line,
                       const LoopSettings& loop);

// A read that gets no answer, repeats included: each try's frame, timeout
// and the guard after it.
double SilentSeconds(const ExchangeSize& size, const serial::LineSettings& line,
                     const LoopSettings& loop);

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LINE_TIME_H
