// A raw TCP byte stream to a serial device server (or ser2net in raw
// mode): the line's bytes as they are. The server sets the line; a port
// here has no settings of its own and no lock that other programs see.
#ifndef ZUMIK_TOOLS_SERIAL_TCP_PORT_H
#define ZUMIK_TOOLS_SERIAL_TCP_PORT_H

#include "flood_watch.h"
#include "net_address.h"
#include "port.h"

namespace serial {

class TcpPort : public Port {
 public:
  // Connects to the address on Open. name: as messages name the line,
  // when another port carries its bytes over this one (by default the
  // address, tcp:HOST:PORT).
  TcpPort(const NetAddress& address, const LineSettings& settings,
          const std::string& name = "");
  // A connection that a listener accepted: Open makes no other.
  TcpPort(int fd, const std::string& name);
  ~TcpPort() override;
  TcpPort(const TcpPort&) = delete;
  TcpPort& operator=(const TcpPort&) = delete;

  const std::string& name() const override { return name_; }
  std::string settingsText() const override;
  bool Open(std::string* error) override;
  void Close() override;
  bool isOpen() const override { return fd_ >= 0; }
  PortResult Flush() override;
  PortResult Write(const std::string& bytes, Deadline deadline) override;
  PortResult Read(char* buffer, std::size_t size, Deadline deadline) override;
  const std::vector<std::string>& warnings() const override {
    return warnings_;
  }
  const std::vector<std::string>& notes() const override { return notes_; }
  int lockHandle() const override { return -1; }
  bool refused() const override { return refused_; }
  const std::string& refusal() const override { return words_; }
  void WatchForFlood() override { watchFlood_ = true; }
  const std::string& flood() const override { return floodWatch_.flood(); }

  // The connection's socket, -1 when closed.
  int descriptor() const { return fd_; }

  // One read that does not wait: kTimeout when nothing has come.
  PortResult ReadNow(char* buffer, std::size_t size);

 private:
  // Waits a moment after the connect for the server to close the
  // connection; true, with its words kept, when it does.
  bool ClosedAtOnce();
  // Keeps the words of a server that closes at once; an end of the stream
  // is its refusal.
  PortResult Heard(const char* bytes, const PortResult& r);
  // What a read brought, or kError once the bytes flood.
  PortResult Watched(const PortResult& r);

  NetAddress address_;
  std::string name_;
  int fd_ = -1;
  bool accepted_ = false;
  std::string words_;  // what a server that refused the connection said
  bool refused_ = false;
  bool watchFlood_ = false;
  FloodWatch floodWatch_;
  std::vector<std::string> warnings_;
  std::vector<std::string> notes_;
};

// Makes a connected socket ready for a line: no waiting to fill segments,
// so that a frame leaves at once.
void SetUpConnection(int fd);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_TCP_PORT_H
