// zumik-poll --monitor: a passive view of a line that another host drives.
// The bytes of both directions arrive on one line (a tap, or an adapter
// that hears the bus); the monitor splits them into request frames, their
// answers and noise, and says what each one means.
#ifndef ZUMIK_TOOLS_POLL_MONITOR_H
#define ZUMIK_TOOLS_POLL_MONITOR_H

#include <deque>
#include <string>
#include <vector>

#include "instrument.h"

namespace zpoll {

struct MonitorFrame {
  enum Kind { kRequest, kAnswer, kNoise } kind = kNoise;
  double at = 0;  // when its first byte came (seconds, as fed)
  std::string bytes;
  std::string text;  // what it means: "poll 1:PV", "1:PV 21.5", ...
};

class LineMonitor {
 public:
  // Bytes as they came off the line, at time `at`.
  void Feed(const std::string& bytes, double at);
  // The line has been quiet: what waits at the front for more bytes will
  // not complete, and goes out as noise.
  void Idle();
  // The oldest frame split off and not yet fetched.
  bool Next(MonitorFrame* frame);

 private:
  enum class Shape { kNone, kPartial, kWhole };
  struct Found {
    Shape shape = Shape::kNone;
    std::size_t size = 0;
  };
  void Split(bool idle);
  Found RequestAt() const;
  Found AnswerAt() const;
  void Take(MonitorFrame::Kind kind, std::size_t size);
  void TakeNoise();

  std::string buffer_;
  std::vector<double> times_;  // of each byte of buffer_
  MonitorFrame noise_;         // noise bytes gathered before a frame
  std::deque<MonitorFrame> ready_;
  instrument::Request last_;  // the last request: what its answer is like
  double lastAt_ = 0;
  bool answered_ = true;
};

// "1:PV" for an ASCII request, "1:0:10:4" (station, area, start, count)
// for a binary one.
std::string RequestLabel(const instrument::Request& request);

// What a whole answer to the request says: "1:PV 21.5", "1:0:10:4 00 01
// 00 02", "1:SP ACK", with a bad check named.
std::string AnswerText(const instrument::Request& request,
                       const std::string& answer);

// One line of the monitor's output: the time, the direction (> request,
// < answer, ? noise), what it means, the bytes in hex.
std::string MonitorLine(const MonitorFrame& frame);

}  // namespace zpoll

#endif  // ZUMIK_TOOLS_POLL_MONITOR_H
