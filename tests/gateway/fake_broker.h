// A broker of the tests' own on loopback that speaks just enough MQTT to
// put the gateway in front of a fault no real broker makes on purpose: it
// takes each connection's CONNECT, answers with a CONNACK, and then runs
// the test's script for that connection (send a malformed packet, close,
// stall). The connections are served one after the other, each on the
// broker's thread, every wait bounded.
#ifndef ZUMIK_TESTS_GATEWAY_FAKE_BROKER_H
#define ZUMIK_TESTS_GATEWAY_FAKE_BROKER_H

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port.h"
#include "tcp_listener.h"

namespace gwtest {

// The broker's end of one connection.
class BrokerPeer {
 public:
  explicit BrokerPeer(serial::Port& port) : port_(port) {}
  // The next whole packet (fixed header, remaining length and body);
  // false when none comes within the seconds or the client has gone.
  bool ReadPacket(std::string* packet, double seconds);
  void Send(const std::string& bytes);
  // Reads and drops packets until the client goes or the seconds pass;
  // true when the client went.
  bool WaitForClose(double seconds);

 private:
  bool Fill(std::size_t bytes, serial::Deadline deadline);
  serial::Port& port_;
  std::string pending_;
};

class FakeBroker {
 public:
  // After the CONNACK of connection `index` (from 0).
  using Script = std::function<void(BrokerPeer& peer, int index)>;
  // `connack` is what every CONNECT is answered with.
  FakeBroker(const std::string& connack, Script script);
  ~FakeBroker();

  int port() const { return port_; }
  // Waits until n CONNECTs have come; false when they do not come in time.
  bool WaitForConnects(std::size_t n, double seconds) const;
  // The monotonic times of the CONNECTs so far.
  std::vector<double> connects() const;

 private:
  void Run(const std::string& connack, const Script& script);

  serial::TcpListener listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;  // guards connects_
  std::vector<double> connects_;
};

// Bytes from their values: Bytes({0x20, 0x02, 0x00, 0x00}).
std::string Bytes(std::initializer_list<int> bytes);

}  // namespace gwtest

#endif  // ZUMIK_TESTS_GATEWAY_FAKE_BROKER_H
