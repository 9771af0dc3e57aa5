#include "line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace host {

using serial::PortResult;
using serial::PortStatus;

Line::Line(std::unique_ptr<serial::Port> port, bool force,
           const char* forceName)
    : port_(std::move(port)), force_(force), forceName_(forceName) {
  // A device server that floods the line is dropped and reconnected,
  // instead of read for every exchange's whole timeout.
  port_->WatchForFlood();
}

bool Line::Open(std::string* error, bool* inUse) {
  if (inUse != nullptr) *inUse = false;
  gone_.clear();
  quiet_ = false;
  if (!port_->Open(error)) return false;
  const int handle = port_->lockHandle();
  if (handle < 0 || force_) return true;
  switch (lock_.Take(handle, port_->name())) {
    case serial::LockResult::kLocked:
      return true;
    case serial::LockResult::kHeld:
      if (inUse != nullptr) *inUse = true;
      *error = port_->name() + " is in use: " + lock_.why() + " (" +
               forceName_ + " uses it anyway)";
      break;
    case serial::LockResult::kFailed:
      *error = port_->name() + ": " + lock_.why();
      break;
  }
  port_->Close();
  return false;
}

void Line::Close() {
  lock_.Release();
  port_->Close();
}

std::vector<std::string> Line::warnings() const {
  std::vector<std::string> all = port_->warnings();
  all.insert(all.end(), lock_.warnings().begin(), lock_.warnings().end());
  return all;
}

bool Line::Fail(const PortResult& r) {
  interrupted_ = r.status == PortStatus::kInterrupted;
  if (interrupted_) return false;
  gone_ = !port_->flood().empty()           ? port_->flood()
          : r.status != PortStatus::kHangUp ? port_->failureText(r)
          : port_->refused() ? serial::RefusalText(port_->refusal())
                             : "hung up";
  return false;
}

bool Line::Flush() {
  if (quiet_) return true;
  const PortResult r = port_->Flush();
  return r.status == PortStatus::kOk || Fail(r);
}

void Line::SetKeepAlive(std::function<void()> keepAlive, int everyMs) {
  keepAlive_ = std::move(keepAlive);
  keepAliveMs_ = keepAlive_ ? everyMs : 0;
}

serial::Deadline Line::WaitUntil(serial::Deadline deadline) const {
  if (keepAliveMs_ <= 0) return deadline;
  return std::min(deadline, serial::DeadlineIn(keepAliveMs_));
}

bool Line::KeptAlive(const PortResult& r, serial::Deadline deadline) {
  if (r.status != PortStatus::kTimeout || serial::Clock::now() >= deadline)
    return false;
  keepAlive_();
  return true;
}

PortResult Line::Read(char* buffer, std::size_t size,
                      serial::Deadline deadline) {
  for (;;) {
    const PortResult r = port_->Read(buffer, size, WaitUntil(deadline));
    if (!KeptAlive(r, deadline)) return r;
  }
}

bool Line::Send(const std::string& frame, int timeoutMs) {
  // A frame waits only while the line takes no more (flow control), and a
  // terminal's drain has no deadline: the keep-alive runs before it.
  if (keepAliveMs_ > 0) keepAlive_();
  const PortResult r = port_->Write(frame, serial::DeadlineIn(timeoutMs));
  // A frame that could not leave in time gets no answer: that is the
  // exchange's failure, not the line's.
  return r.status == PortStatus::kOk || r.status == PortStatus::kTimeout ||
         Fail(r);
}

bool Line::Collect(int expected, int timeoutMs, int gapMs,
                   const NoiseFilter& noise, std::string* answer,
                   Noise* dropped) {
  answer->clear();
  interrupted_ = false;
  quiet_ = false;
  serial::Deadline deadline = serial::DeadlineIn(timeoutMs);
  while (expected < 0 || answer->size() < std::size_t(expected)) {
    serial::Deadline until = deadline;
    // An answer of open length ends at the first gap.
    if (expected < 0 && !answer->empty())
      until = std::min(deadline, serial::DeadlineIn(gapMs));
    char buffer[512];
    std::size_t want = sizeof buffer;
    if (expected >= 0 && std::size_t(expected) - answer->size() < want)
      want = std::size_t(expected) - answer->size();
    const PortResult r = Read(buffer, want, until);
    if (r.status == PortStatus::kTimeout) break;
    if (r.status == PortStatus::kInterrupted) {
      // A stop signal: the run ends at once, but an answer underway is
      // still taken.
      interrupted_ = true;
      deadline = std::min(deadline, serial::DeadlineIn(kStopGraceMs));
      continue;
    }
    if (r.status != PortStatus::kOk) return Fail(r);
    answer->append(buffer, r.bytes);
    const std::size_t skip = noise ? noise(*answer) : 0;
    if (dropped != nullptr) {
      dropped->bytes += skip;
      const std::size_t room = Noise::kNoiseKept - dropped->kept.size();
      dropped->kept.append(*answer, 0, std::min(skip, room));
    }
    answer->erase(0, skip);
  }
  quiet_ = expected >= 0 && answer->size() == std::size_t(expected);
  return !interrupted_ || expected < 0 ||
         answer->size() >= std::size_t(expected);
}

bool Line::Guard(int guardMs, int gapMs, Noise* late,
                 serial::Deadline* lastAt) {
  serial::Deadline until = serial::DeadlineIn(guardMs);
  // Bytes that keep coming do not keep the guard for ever: a line that
  // floods it is let go after twice the guard.
  const serial::Deadline last = serial::DeadlineIn(2 * guardMs + gapMs);
  for (;;) {
    char buffer[512];
    const PortResult r = Read(buffer, sizeof buffer, until);
    if (r.status == PortStatus::kTimeout) break;
    if (r.status != PortStatus::kOk) return Fail(r);
    late->bytes += r.bytes;
    late->kept.append(buffer,
                      std::min(r.bytes, Noise::kNoiseKept - late->kept.size()));
    *lastAt = serial::Clock::now();
    // An answer underway is let come whole.
    until = std::min(last, std::max(until, serial::DeadlineIn(gapMs)));
  }
  quiet_ = true;
  return true;
}

int DefaultGuardMs(int timeoutMs, int baud) {
  constexpr int kCharacters = 16, kBitsPerCharacter = 10;
  const int rate = baud > 0 ? baud : 9600;
  return timeoutMs + (kCharacters * kBitsPerCharacter * 1000 + rate - 1) / rate;
}

bool Line::Listen(int timeoutMs, std::string* bytes) {
  char buffer[512];
  const PortResult r =
      port_->Read(buffer, sizeof buffer, serial::DeadlineIn(timeoutMs));
  if (r.status == PortStatus::kTimeout) return true;
  if (r.status != PortStatus::kOk) return Fail(r);
  bytes->append(buffer, r.bytes);
  return true;
}

}  // namespace host
