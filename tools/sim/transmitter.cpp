#include "transmitter.h"

#include "sim/report.h"

namespace sim {

Transmitter::Transmitter(serial::Port& port, int paceBaud, std::FILE* verbose)
    : port_(port),
      byteTime_(paceBaud > 0
                    ? std::chrono::duration_cast<Clock::duration>(
                          std::chrono::microseconds(10000000 / paceBaud))
                    : Clock::duration::zero()),
      verbose_(verbose) {}

void Transmitter::Queue(std::uint64_t request, const std::vector<Piece>& pieces,
                        Clock::time_point received) {
  std::size_t size = 0;
  for (const Piece& piece : pieces) size += piece.bytes.size();
  if (size > 0 && queuedBytes_ + size > kQueueLimit) {
    ++dropped_;
    return;
  }
  queuedBytes_ += size;
  Clock::time_point at = received;
  bool first = true;
  for (const Piece& piece : pieces) {
    const auto delay = std::chrono::milliseconds(piece.delayMs);
    at += delay;
    Pending p;
    p.request = request;
    p.notBefore = at;
    p.gap = first ? Clock::duration::zero() : delay;
    p.bytes = piece.bytes;
    queue_.push_back(std::move(p));
    first = false;
  }
}

// A piece goes no earlier than its own time, and not before the line is
// free again plus its gap behind the piece before it.
void Transmitter::Schedule(Pending& p) {
  if (p.scheduled) return;
  p.due = std::max(p.notBefore, lineFree_ + p.gap);
  p.scheduled = true;
}

Clock::time_point Transmitter::NextDue() {
  if (queue_.empty()) return Clock::time_point::max();
  Schedule(queue_.front());
  return queue_.front().due;
}

// Writes the due part of p; true while the line takes it.
bool Transmitter::WriteDue(Pending& p, Clock::time_point now) {
  if (!p.announced && verbose_)
    std::fprintf(verbose_, "tx #%llu: %s\n", (unsigned long long)p.request,
                 Hex(p.bytes).c_str());
  p.announced = true;
  const bool paced = byteTime_ > Clock::duration::zero();
  const std::size_t size = paced ? 1 : p.bytes.size() - p.sent;
  // A deadline already past: the port takes what it can at once.
  const serial::PortResult r =
      port_.Write(p.bytes.substr(p.sent, size), serial::Deadline());
  // A stop signal that ends the write is the session's to see.
  if (r.status != serial::PortStatus::kOk &&
      r.status != serial::PortStatus::kTimeout &&
      r.status != serial::PortStatus::kInterrupted) {
    failure_ = r;
    return false;
  }
  p.sent += r.bytes;
  queuedBytes_ -= r.bytes;
  blocked_ = r.bytes < size;
  if (paced && !blocked_) p.due += byteTime_;
  if (p.sent == p.bytes.size()) lineFree_ = paced ? p.due : now;
  return true;
}

bool Transmitter::Pump(Clock::time_point now) {
  blocked_ = false;
  while (!queue_.empty()) {
    Pending& head = queue_.front();
    Schedule(head);
    if (head.bytes.empty()) {
      queue_.pop_front();
      continue;
    }
    if (now < head.due) return true;
    if (!WriteDue(head, now)) return false;
    if (blocked_) return true;
    if (head.sent == head.bytes.size()) queue_.pop_front();
  }
  return true;
}

}  // namespace sim
