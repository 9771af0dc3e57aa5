// A pseudo-terminal pair made by the test, with instruments answering on
// the master side from a thread of their own. The program under test opens
// the slave side as its serial device.
#ifndef ZUMIK_TESTS_POLL_PTY_INSTRUMENT_H
#define ZUMIK_TESTS_POLL_PTY_INSTRUMENT_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "instrument_model.h"

// Opens a pty pair; the master end stays here, the slave end is held open
// too, so the line stays up while programs open and close it.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// Size of the whole request frame at the start of buffer, 0 while it is
// incomplete, -1 when the first byte starts no frame.
int RequestFrameSize(const instrument::Bytes& buffer);

class PtyInstrument {
 public:
  PtyInstrument();
  ~PtyInstrument();  // stops the thread

  bool ok() const { return pty_.ok(); }
  const std::string& device() const { return pty_.slavePath(); }

  // The model under a lock, as the thread uses it.
  template <typename F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(model_);
  }
  int frames() const { return frames_.load(); }

 private:
  void Serve();
  void Answer(const instrument::Bytes& frame);

  PtyPair pty_;
  std::mutex mutex_;
  InstrumentModel model_;
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
  std::thread thread_;
};

#endif  // ZUMIK_TESTS_POLL_PTY_INSTRUMENT_H
