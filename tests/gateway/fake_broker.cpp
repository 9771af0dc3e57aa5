/*
 * Listens on loopback and serves scripted MQTT connections from one thread. Run accepts a
 * connection, wraps it in a BrokerPeer, reads one packet and drops the connection unless it is a
 * CONNECT; then it notes the time, sends the CONNACK and hands the peer to the script. The test's
 * thread follows progress through connects_, which the mutex guards, and the destructor ends the
 * loop through stopping_.
 */
#include "fake_broker.h"

#include "child_process.h"

namespace gwtest {

using testsupport::MonotonicSeconds;
using testsupport::SleepSeconds;

namespace {

// Also bounds how long Run takes to notice stopping_ while no client connects.
constexpr long long kAcceptWaitMs = 50;
constexpr double kConnectSeconds = 5;
constexpr unsigned char kConnect = 0x10;

long long Ms(double seconds) { return (long long)(seconds * 1000); }

}  // namespace

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

bool BrokerPeer::Fill(std::size_t bytes, serial::Deadline deadline) {
  while (pending_.size() < bytes) {
    char buffer[4096];
    const serial::PortResult r = port_.Read(buffer, sizeof buffer, deadline);
    if (r.status != serial::PortStatus::kOk) return false;
    pending_.append(buffer, r.bytes);
  }
  return true;
}

bool BrokerPeer::ReadPacket(std::string* packet, double seconds) {
  const serial::Deadline deadline = serial::DeadlineIn(Ms(seconds));
  std::size_t length = 0, at = 1;
  // Seven bits a byte, lowest first, top bit set while more follow: 0xC1 0x02 is 65 + 2 * 128 =
  // 321. A fifth length byte is refused.
  for (unsigned shift = 0;; shift += 7, ++at) {
    if (at > 4 || !Fill(at + 1, deadline)) return false;
    const unsigned char digit = static_cast<unsigned char>(pending_[at]);
    length |= std::size_t(digit & 0x7F) << shift;
    if ((digit & 0x80) == 0) break;
  }
  // at is the index of the last length byte, so the header takes at + 1 bytes.
  const std::size_t size = at + 1 + length;
  if (!Fill(size, deadline)) return false;
  packet->assign(pending_, 0, size);
  // Bytes past this packet stay for the next call.
  pending_.erase(0, size);
  return true;
}

void BrokerPeer::Send(const std::string& bytes) {
  port_.Write(bytes, serial::DeadlineIn(Ms(kConnectSeconds)));
}

bool BrokerPeer::WaitForClose(double seconds) {
  const serial::Deadline deadline = serial::DeadlineIn(Ms(seconds));
  for (;;) {
    char buffer[4096];
    const serial::PortResult r = port_.Read(buffer, sizeof buffer, deadline);
    if (r.status == serial::PortStatus::kTimeout) return false;
    if (r.status != serial::PortStatus::kOk) return true;
  }
}

FakeBroker::FakeBroker(const std::string& connack, Script script) {
  serial::NetAddress any;
  any.kind = serial::NetAddress::kTcp;
  any.host = "127.0.0.1";
  std::string error;
  if (!listener_.Listen(any, &error)) return;
  // The port follows the last colon of the listener's name. After a failed Listen it stays 0 and
  // no thread starts.
  port_ = std::stoi(listener_.name().substr(listener_.name().rfind(':') + 1));
  thread_ = std::thread(&FakeBroker::Run, this, connack, std::move(script));
}

FakeBroker::~FakeBroker() {
  stopping_ = true;
  // Waits for a running script to return, so scripts must end on their own.
  if (thread_.joinable()) thread_.join();
}

void FakeBroker::Run(const std::string& connack, const Script& script) {
  for (int index = 0; !stopping_;) {
    serial::PortResult r;
    std::unique_ptr<serial::Port> connection =
        listener_.Accept(serial::DeadlineIn(kAcceptWaitMs), nullptr, &r);
    if (!connection) continue;
    BrokerPeer peer(*connection);
    std::string packet;
    if (!peer.ReadPacket(&packet, kConnectSeconds) ||
        static_cast<unsigned char>(packet[0]) != kConnect)
      continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connects_.push_back(MonotonicSeconds());
    }
    peer.Send(connack);
    // The index counts only connections that sent a CONNECT.
    script(peer, index++);
  }
}

bool FakeBroker::WaitForConnects(std::size_t n, double seconds) const {
  const double until = MonotonicSeconds() + seconds;
  while (connects().size() < n) {
    if (MonotonicSeconds() >= until) return false;
    SleepSeconds(0.01);
  }
  return true;
}

std::vector<double> FakeBroker::connects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connects_;
}

}  // namespace gwtest
