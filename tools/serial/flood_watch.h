// A network peer that sends faster than any serial line behind it could.
// A line at the fastest rate the tools take (1000000 baud, 10 bits a
// character) carries 100000 bytes a second; a device server that sends
// more than kFloodBytes within one second (zeros, telnet commands without
// end) is broken, and reading it would keep its reader busy for every
// exchange's whole timeout.
#ifndef ZUMIK_TOOLS_SERIAL_FLOOD_WATCH_H
#define ZUMIK_TOOLS_SERIAL_FLOOD_WATCH_H

#include <cstddef>
#include <string>

#include "port.h"

namespace serial {

class FloodWatch {
 public:
  static constexpr std::size_t kFloodBytes = 256 * 1024;

  void Reset();
  // Counts bytes that came; false from the moment they flood.
  bool Count(std::size_t bytes);
  // What came, once it flooded; empty before.
  const std::string& flood() const { return flood_; }

 private:
  Deadline windowStart_;
  std::size_t inWindow_ = 0;
  std::string flood_;
};

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_FLOOD_WATCH_H
