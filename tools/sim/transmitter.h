// Putting answers on the line at the times their faults and the pace ask
// for. Answers leave in the order they were queued, as from one half-duplex
// instrument port: a late answer holds back the ones behind it.
#ifndef ZUMIK_SIM_TRANSMITTER_H
#define ZUMIK_SIM_TRANSMITTER_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "faults.h"
#include "port.h"

namespace sim {

using Clock = serial::Clock;

class Transmitter {
 public:
  // paceBaud 0 writes each piece at once; otherwise one byte every 10 bit
  // times. verbose, when not null, gets a line per piece sent.
  Transmitter(serial::Port& port, int paceBaud, std::FILE* verbose);

  // Queues the pieces of an answer; drops the whole answer instead (and
  // counts it) when the answers waiting already hold kQueueLimit bytes: a
  // peer that sends requests and never reads would make them pile up.
  void Queue(std::uint64_t request, const std::vector<Piece>& pieces,
             Clock::time_point received);
  static constexpr std::size_t kQueueLimit = 64 * 1024;
  // Answers dropped so.
  std::uint64_t dropped() const { return dropped_; }

  // Writes what is due by now, never waiting for the line. False when the
  // line fails; failure() tells how.
  bool Pump(Clock::time_point now);
  const serial::PortResult& failure() const { return failure_; }

  // When Pump next has work, or max when nothing waits.
  Clock::time_point NextDue();
  // The line took less than offered; wait until it can take more.
  bool Blocked() const { return blocked_; }

 private:
  struct Pending {
    std::uint64_t request = 0;
    Clock::time_point notBefore;
    Clock::duration gap{};
    instrument::Bytes bytes;
    std::size_t sent = 0;
    bool scheduled = false;
    bool announced = false;
    Clock::time_point due;
  };
  void Schedule(Pending& p);
  bool WriteDue(Pending& p, Clock::time_point now);

  serial::Port& port_;
  Clock::duration byteTime_;
  std::FILE* verbose_;
  std::deque<Pending> queue_;
  std::size_t queuedBytes_ = 0;  // not yet sent
  std::uint64_t dropped_ = 0;
  Clock::time_point lineFree_;
  bool blocked_ = false;
  serial::PortResult failure_;
};

}  // namespace sim

#endif  // ZUMIK_SIM_TRANSMITTER_H
