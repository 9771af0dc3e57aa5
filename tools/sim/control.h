// Where the commands that change a running simulator come from: a preset
// file read at start, and the control channel (standard input, a Unix
// socket, or both) served on a thread of its own while the simulator
// answers on its line.
#ifndef ZUMIK_SIM_CONTROL_H
#define ZUMIK_SIM_CONTROL_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"

namespace sim {

// One line of the command language carried out: the reply, or empty for
// a blank line or a comment.
std::string RunCommand(Simulator& simulator, const std::string& line);

// Every line of the file carried out in order. False at the first line
// that fails, with *error "FILE:LINE: why".
bool LoadPreset(const std::string& path, Simulator& simulator,
                std::string* error);

// The control channel. Each command line gets one reply line on the
// channel it came on (standard input's on standard output). A line longer
// than kMostLineBytes is refused and skipped.
class ControlChannel {
 public:
  static constexpr std::size_t kMostLineBytes = 4096;
  static constexpr std::size_t kMostClients = 8;

  explicit ControlChannel(Simulator& simulator);
  ~ControlChannel();  // stops the thread, removes the socket it made
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Makes the socket at socketPath (empty: none), for its owner alone; a
  // socket file that nobody listens on is replaced, anything else in the
  // way is an error. False with *error.
  bool Open(bool standardInput, const std::string& socketPath,
            std::string* error);
  // Serves the channel from now on, on a thread of its own.
  void Start();

 private:
  struct Peer;
  void Serve();
  bool Accept();
  bool ReadFrom(Peer& peer);
  void Reply(Peer& peer, const std::string& text);

  Simulator& simulator_;
  std::string socketPath_;
  int listener_ = -1;
  dev_t socketDevice_ = 0;  // the socket file made, to remove only that
  ino_t socketInode_ = 0;
  int wake_ = -1;  // an eventfd that ends the thread
  std::vector<std::unique_ptr<Peer>> peers_;
  std::thread thread_;
};

}  // namespace sim

#endif  // ZUMIK_SIM_CONTROL_H
