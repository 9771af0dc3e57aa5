// A server on loopback for port tests: it accepts one connection and runs
// a script against it in a thread of its own, reading and writing exact
// bytes, every wait bounded.
#ifndef ZUMIK_TESTS_SERIAL_SCRIPTED_SERVER_H
#define ZUMIK_TESTS_SERIAL_SCRIPTED_SERVER_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "port.h"
#include "tcp_listener.h"

// "FF FB 2C" as bytes.
std::string Hex(const std::string& hex);

// The server's end of the connection.
class Peer {
 public:
  explicit Peer(serial::Port& port) : port_(port) {}
  // Reads until what came holds the bytes (everything up to their end is
  // then used up); false when they do not come within seconds.
  bool Expect(const std::string& bytes, double seconds = 3);
  void Send(const std::string& bytes);
  // Sends the chunk again and again, without reading, until the client
  // has gone or the seconds have passed.
  void Flood(const std::string& chunk, double seconds = 5);
  void Close() { port_.Close(); }
  // Closes with a reset (RST) instead of an orderly end of the stream.
  void Reset();
  // Everything read, from the start.
  const std::string& received() const { return all_; }

 private:
  serial::Port& port_;
  std::string pending_;
  std::string all_;
};

class ScriptedServer {
 public:
  using Script = std::function<void(Peer&)>;
  explicit ScriptedServer(Script script);
  // everyConnection: runs the script for each connection that comes, one
  // after another, until Finish (a client that reconnects meets it again).
  ScriptedServer(Script script, bool everyConnection);
  ~ScriptedServer();  // waits for the script to end

  // "tcp:127.0.0.1:PORT", or with another prefix: "rfc2217:...".
  std::string Address(const std::string& prefix = "tcp") const;
  // Waits for the script to end (with everyConnection: takes no more
  // connections and waits for the one served); what it found wrong, or
  // empty.
  std::string Finish();
  // The connections accepted so far.
  int connections() const { return connections_; }

 private:
  void Run(Script script);
  void Serve(serial::Port& connection, const Script& script);

  serial::TcpListener listener_;
  std::thread thread_;
  std::string failure_;
  bool joined_ = false;
  bool everyConnection_ = false;
  std::atomic<bool> finishing_{false};
  std::atomic<int> connections_{0};
};

// Inside a script: records the failure and leaves the script.
#define PEER_EXPECT(peer, bytes)                                \
  do {                                                          \
    if (!(peer).Expect(bytes)) throw std::string("no " #bytes); \
  } while (false)

#endif  // ZUMIK_TESTS_SERIAL_SCRIPTED_SERVER_H
