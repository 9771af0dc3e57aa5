/*
 * Plays the instruments at the far end of a pseudo-terminal. A thread gathers what the program
 * under test writes, cuts it into request frames and writes the model's answers back. The model is
 * shared with the test, so both sides reach it under the mutex.
 */
#include "pty_instrument.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // An early return leaves slave_ at -1, so ok() is false, and the destructor still closes the
  // master.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return;
  slavePath_ = name;
  // Left as the system makes it (echo, line editing): the program under
  // test sets the line up itself.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

int RequestFrameSize(const instrument::Bytes& b) {
  if (b.empty()) return 0;
  if (b[0] == instrument::kEot) {
    if (b.size() < 6) return 0;
    // Byte 5 is STX in a write frame, a mnemonic letter in a poll frame.
    const size_t size = b[5] == instrument::kStx ? instrument::kWriteFrameSize
                                                 : instrument::kPollFrameSize;
    return b.size() >= size ? int(size) : 0;
  }
  // The first byte is the frame's length; without the cast, one above 127 could turn negative
  // where char is signed.
  const size_t length = static_cast<unsigned char>(b[0]);
  if (length < instrument::kBinaryMinFrameSize) return -1;
  return b.size() >= length ? int(length) : 0;
}

PtyInstrument::PtyInstrument() {
  if (pty_.ok()) thread_ = std::thread(&PtyInstrument::Serve, this);
}

PtyInstrument::~PtyInstrument() {
  // Set before the join: Serve looks at the flag at least every 20 ms while the line is quiet.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PtyInstrument::Answer(const instrument::Bytes& frame) {
  QByteArray answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = model_.Answer(QByteArray(frame.data(), int(frame.size())));
  }
  // Counts requests, including those the model leaves unanswered.
  ++frames_;
  if (!answer.isEmpty() &&
      write(pty_.master(), answer.constData(), size_t(answer.size())) < 0)
    return;
}

void PtyInstrument::Serve() {
  instrument::Bytes buffer;
  while (!stop_) {
    pollfd p = {pty_.master(), POLLIN, 0};
    if (poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
    char chunk[256];
    const ssize_t n = read(pty_.master(), chunk, sizeof chunk);
    if (n <= 0) continue;
    buffer.append(chunk, size_t(n));
    // One read may bring several frames or only part of one; an incomplete rest stays in the
    // buffer for the next read.
    for (;;) {
      const int size = RequestFrameSize(buffer);
      if (size == 0) break;
      if (size < 0) {
        buffer.erase(0, 1);  // not the start of a frame
        continue;
      }
      Answer(buffer.substr(0, size_t(size)));
      buffer.erase(0, size_t(size));
    }
  }
}
