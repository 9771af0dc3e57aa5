#include "serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace zpoll {

namespace {

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An ioctl that fails because the device does not have the control at all.
bool NotAvailable(int err) {
  return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path, const SerialSettings& settings,
                      std::string* error) {
  Close();
  unavailable_.clear();
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!Configure(settings, error)) {
    *error = path + ": " + *error;
    Close();
    return false;
  }
  SetOptionalControls();
  FlushInput();
  return true;
}

void SerialPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SerialPort::Configure(const SerialSettings& settings, std::string* error) {
  termios t;
  if (tcgetattr(fd_, &t) != 0) {
    *error = std::string("not a terminal: ") + std::strerror(errno);
    return false;
  }
  if (!serial::ApplyLineSettings(settings, &t)) {
    *error = "unsupported baud rate " + std::to_string(settings.baud);
    return false;
  }
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    *error = std::string("cannot set the line: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Useful on a real serial line, absent on a pseudo-terminal: exclusive use,
// DTR and RTS up, and the serial driver's low-latency mode. None of them is
// needed, so a refusal only marks it as not available.
void SerialPort::SetOptionalControls() {
  if (ioctl(fd_, TIOCEXCL) != 0) unavailable_.push_back("exclusive use");
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd_, TIOCMBIS, &lines) != 0) unavailable_.push_back("modem lines");
  serial_struct ss;
  std::memset(&ss, 0, sizeof ss);
  bool lowLatency = ioctl(fd_, TIOCGSERIAL, &ss) == 0;
  if (lowLatency) {
    ss.flags |= ASYNC_LOW_LATENCY;
    lowLatency = ioctl(fd_, TIOCSSERIAL, &ss) == 0;
  }
  if (!lowLatency) unavailable_.push_back("low latency");
}

void SerialPort::FlushInput() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIFLUSH);
  // Bytes still on their way into the queue go too.
  char scrap[256];
  while (::read(fd_, scrap, sizeof scrap) > 0) {
  }
}

bool SerialPort::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p = {fd_, POLLOUT, 0};
    if (::poll(&p, 1, 1000) <= 0 && errno != EINTR) return false;
  }
  // A pseudo-terminal has no transmitter to drain.
  if (tcdrain(fd_) != 0 && !NotAvailable(errno) && errno != EINTR) return false;
  return true;
}

std::string SerialPort::Collect(int expected, int timeoutMs, int gapMs,
                                const NoiseFilter& noise,
                                std::string* dropped) {
  std::string answer;
  const long long deadline = NowMs() + timeoutMs;
  while (expected < 0 || answer.size() < size_t(expected)) {
    const long long now = NowMs();
    if (now >= deadline) break;
    long long wait = deadline - now;
    if (expected < 0 && !answer.empty() && wait > gapMs) wait = gapMs;
    pollfd p = {fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(wait));
    if (ready < 0) {
      // A stop request lets the exchange finish; the timeout bounds it.
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (expected < 0 && !answer.empty()) break;  // the gap ends it
      continue;
    }
    char buffer[512];
    size_t want = sizeof buffer;
    if (expected >= 0 && size_t(expected) - answer.size() < want)
      want = size_t(expected) - answer.size();
    const ssize_t n = ::read(fd_, buffer, want);
    if (n > 0) {
      answer.append(buffer, size_t(n));
      const size_t skip = noise ? noise(answer) : 0;
      if (dropped != nullptr) dropped->append(answer, 0, skip);
      answer.erase(0, skip);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Hang-up (the far end closed): nothing more will come. Wait out the
      // timeout anyway, so a vanished line does not spin the loop.
      if (p.revents & POLLHUP) {
        const long long rest = deadline - NowMs();
        if (rest > 0) ::poll(nullptr, 0, int(rest));
      }
      break;
    }
  }
  return answer;
}

}  // namespace zpoll
