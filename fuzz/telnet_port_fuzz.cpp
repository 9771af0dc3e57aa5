// The telnet port (COM-PORT-OPTION) against a server whose byte stream is
// the input: the port connects over loopback, opens (negotiates), reads
// with a deadline until the stream ends, flushes and writes. Besides the
// sanitizers it checks that no call outlives its deadline by much (a read
// loop that bytes outrun is a finding) and that a read gives at most what
// was asked for.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "port.h"
#include "tcp_listener.h"
#include "tcp_port.h"

namespace {

using serial::Clock;

// Every port call's deadline, and how much later it may return.
constexpr long long kCallMs = 200;
constexpr auto kLateness = std::chrono::milliseconds(1000);

// One server for the whole run: it accepts a connection, sends the input,
// closes its sending side and reads what the port says until it closes.
class Server {
 public:
  Server() {
    serial::NetAddress any;
    any.kind = serial::NetAddress::kTcp;
    any.host = "127.0.0.1";
    std::string error;
    if (!listener_.Listen(any, &error)) std::abort();
    thread_ = std::thread([this] { Serve(); });
    thread_.detach();
  }
  std::string line() const {
    return "rfc2217" + listener_.name().substr(std::string("tcp").size());
  }
  // The stream the next connection gets.
  void Give(const std::string& input) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_ = input;
  }

 private:
  void Serve() {
    for (;;) {
      serial::PortResult r;
      std::unique_ptr<serial::Port> c =
          listener_.Accept(serial::kNoDeadline, nullptr, &r);
      if (!c) continue;
      std::string input;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        input = input_;
      }
      c->Write(input, serial::DeadlineIn(kCallMs));
      // The listener's connections are TCP ports.
      ::shutdown(static_cast<serial::TcpPort&>(*c).descriptor(), SHUT_WR);
      char scrap[4096];
      while (c->Read(scrap, sizeof scrap, serial::DeadlineIn(2000)).status ==
             serial::PortStatus::kOk) {
      }
    }
  }

  serial::TcpListener listener_;
  std::mutex mutex_;
  std::string input_;
  std::thread thread_;
};

}  // namespace

namespace {

void CheckTime(Clock::time_point deadline) {
  if (Clock::now() > deadline + kLateness) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static Server server;
  server.Give(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<serial::Port> port =
      serial::MakePort(server.line(), serial::LineSettings());
  std::string error;
  // The negotiation has its own time (3 s) and ends at the stream's end.
  if (!port->Open(&error)) return 0;
  for (int reads = 0; reads < 64; ++reads) {
    char buffer[64];
    const serial::Deadline deadline = serial::DeadlineIn(kCallMs);
    const serial::PortResult r = port->Read(buffer, sizeof buffer, deadline);
    CheckTime(deadline);
    if (r.bytes > sizeof buffer) std::abort();
    if (r.status != serial::PortStatus::kOk) break;
  }
  port->Flush();
  const serial::Deadline deadline = serial::DeadlineIn(kCallMs);
  port->Write(std::string("\x04\x30\x30\x31\x31PV\x05\xFF", 9), deadline);
  CheckTime(deadline);
  return 0;
}
