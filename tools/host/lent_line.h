// The line a running gateway lends on its Unix socket, as a tool uses it:
// connected, greeted, its requests sent and the gateway's answers read
// (lend_protocol.h). Every wait ends at its deadline or at a stop signal.
#ifndef ZUMIK_TOOLS_HOST_LENT_LINE_H
#define ZUMIK_TOOLS_HOST_LENT_LINE_H

#include <signal.h>

#include <string>

#include "lend_protocol.h"
#include "port.h"

namespace host {

class LentLine {
 public:
  // How long the gateway may take to greet.
  static constexpr int kHelloMs = 5000;

  explicit LentLine(const std::string& path) : path_(path) {}
  ~LentLine();
  LentLine(const LentLine&) = delete;
  LentLine& operator=(const LentLine&) = delete;

  // The signal mask of every wait, as Port::SetWaitSignals.
  void SetWaitSignals(const sigset_t* mask) { signals_ = mask; }

  // Connects and takes the gateway's hello; false with why (the socket
  // cannot be reached, or the gateway refuses this user).
  bool Open(std::string* error);
  const lend::Hello& hello() const { return hello_; }
  const std::string& path() const { return path_; }

  // False once the line has gone; gone() says why.
  bool Send(const lend::Request& request);

  enum class Wait { kAnswer, kTimeout, kStopped, kGone };
  // The next answer, waited for until the deadline.
  Wait Next(serial::Deadline deadline, lend::Answer* answer);
  const std::string& gone() const { return gone_; }

 private:
  Wait Fail(const std::string& why);
  // Reads what has come, waiting until the deadline for something.
  Wait Fill(serial::Deadline deadline);

  std::string path_;
  const sigset_t* signals_ = nullptr;
  int fd_ = -1;
  lend::Hello hello_;
  lend::MessageReader in_;
  std::string gone_;
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LENT_LINE_H
