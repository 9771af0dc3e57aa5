#include "scripted_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <sstream>

#include "net_address.h"
#include "tcp_port.h"

namespace {

constexpr long long kAcceptMs = 5000;
// How often a server that takes every connection looks whether to finish.
constexpr long long kPollMs = 50;

}  // namespace

std::string Hex(const std::string& hex) {
  std::istringstream in(hex);
  std::string out;
  unsigned byte;
  while (in >> std::hex >> byte) out += char(byte);
  return out;
}

bool Peer::Expect(const std::string& bytes, double seconds) {
  const serial::Deadline deadline =
      serial::DeadlineIn((long long)(seconds * 1000));
  // Only what came since the last look is searched again: a server that
  // reads megabytes looks at each byte once.
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = pending_.find(bytes, from);
    if (at != std::string::npos) {
      pending_.erase(0, at + bytes.size());
      return true;
    }
    from = pending_.size() - std::min(pending_.size(), bytes.size() - 1);
    char buffer[4096];
    const serial::PortResult r = port_.Read(buffer, sizeof buffer, deadline);
    if (r.status != serial::PortStatus::kOk) return false;
    pending_.append(buffer, r.bytes);
    all_.append(buffer, r.bytes);
  }
}

void Peer::Send(const std::string& bytes) {
  port_.Write(bytes, serial::DeadlineIn(kAcceptMs));
}

void Peer::Reset() {
  const linger now = {1, 0};
  auto* tcp = dynamic_cast<serial::TcpPort*>(&port_);
  if (tcp != nullptr)
    ::setsockopt(tcp->descriptor(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  port_.Close();
}

void Peer::Flood(const std::string& chunk, double seconds) {
  const serial::Deadline end = serial::DeadlineIn((long long)(seconds * 1000));
  while (serial::Clock::now() < end) {
    const serial::PortStatus s = port_.Write(chunk, end).status;
    if (s != serial::PortStatus::kOk && s != serial::PortStatus::kTimeout)
      return;
  }
}

ScriptedServer::ScriptedServer(Script script)
    : ScriptedServer(std::move(script), false) {}

ScriptedServer::ScriptedServer(Script script, bool everyConnection)
    : everyConnection_(everyConnection) {
  serial::NetAddress any;
  any.kind = serial::NetAddress::kTcp;
  any.host = "127.0.0.1";
  std::string error;
  if (!listener_.Listen(any, &error)) {
    failure_ = error;
    return;
  }
  thread_ = std::thread(&ScriptedServer::Run, this, std::move(script));
}

ScriptedServer::~ScriptedServer() { Finish(); }

std::string ScriptedServer::Address(const std::string& prefix) const {
  return prefix + listener_.name().substr(std::string("tcp").size());
}

void ScriptedServer::Run(Script script) {
  if (!everyConnection_) {
    serial::PortResult r;
    std::unique_ptr<serial::Port> connection =
        listener_.Accept(serial::DeadlineIn(kAcceptMs), nullptr, &r);
    if (!connection) {
      failure_ = "nobody connected";
      return;
    }
    Serve(*connection, script);
    return;
  }
  while (!finishing_) {
    serial::PortResult r;
    std::unique_ptr<serial::Port> connection =
        listener_.Accept(serial::DeadlineIn(kPollMs), nullptr, &r);
    if (connection) Serve(*connection, script);
  }
}

void ScriptedServer::Serve(serial::Port& connection, const Script& script) {
  ++connections_;
  Peer peer(connection);
  try {
    script(peer);
  } catch (const std::string& what) {
    failure_ = what;
  }
}

std::string ScriptedServer::Finish() {
  finishing_ = true;
  if (!joined_ && thread_.joinable()) thread_.join();
  joined_ = true;
  return failure_;
}
