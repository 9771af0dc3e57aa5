// Debian's ser2net as a test runs it: on loopback, with a configuration the
// test writes, one connection from a TCP port that the system picks to a
// serial device (the simulator's pseudo-terminal), in raw mode or in
// telnet mode with the COM-PORT-OPTION. Started and stopped by the test.
#ifndef ZUMIK_TESTS_E2E_SER2NET_H
#define ZUMIK_TESTS_E2E_SER2NET_H

#include <sys/types.h>

#include <string>

#include "child_process.h"

namespace e2e {

class Ser2net {
 public:
  enum class Mode { kRaw, kTelnet };

  // Starts ser2net for the device, its configuration and output in files
  // of the directory named after `name`. kickOldUser: a new connection
  // closes the one in use. Fails the test, saying why, when ser2net is not
  // installed or does not listen within a few seconds.
  void Start(Mode mode, const std::string& device,
             const testsupport::ScratchDir& dir, bool kickOldUser = false,
             const std::string& name = "ser2net");

  // How zumik-poll names its port: "tcp:127.0.0.1:PORT" or
  // "rfc2217:127.0.0.1:PORT".
  const std::string& line() const { return line_; }
  int port() const { return port_; }
  testsupport::ChildProcess& process() { return process_; }

 private:
  testsupport::ChildProcess process_;
  std::string line_;
  int port_ = 0;
};

// The TCP port on which the process listens on 127.0.0.1, from /proc; 0
// while it has none.
int ListeningPort(pid_t pid);

// The path of a program found on PATH or in the system's program
// directories; empty when none.
std::string FindProgram(const std::string& name);

}  // namespace e2e

#endif  // ZUMIK_TESTS_E2E_SER2NET_H
