// Every kind of port against a peer that floods it: bytes without end,
// telnet commands without end, and a subnegotiation longer than the telnet
// parser's buffer. A read loop ends at its deadline whatever arrives, a
// flush ends, and no telnet byte is ever taken for a line byte.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "port.h"
#include "pty_port.h"
#include "scripted_server.h"
#include "tcp_port.h"

namespace {

using serial::Clock;
using serial::LineSettings;
using serial::PortResult;
using serial::PortStatus;
using std::chrono::milliseconds;

// What a server says before the flood: nothing for a raw stream, an
// agreement to the settings asked for (9600 8N1) for telnet.
const char kAgreement[] =
    "FF FD 2C FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
    "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0";

// Reads as an exchange does, dropping everything as noise, with one
// deadline: how long the loop took, and the last status. It spends a
// millisecond on each piece, as a host judging bytes does, so that a flood
// keeps the descriptor ready at every read.
struct LoopEnd {
  long long tookMs = 0;
  PortStatus status = PortStatus::kOk;
  std::size_t bytes = 0;
};
LoopEnd ReadUntilNotOk(serial::Port& port, long long ms) {
  LoopEnd end;
  const auto start = Clock::now();
  const serial::Deadline deadline = serial::DeadlineIn(ms);
  // A safety limit for the test itself: a loop that outruns its deadline
  // is cut here, and fails below.
  const auto limit = start + std::chrono::seconds(5);
  while (Clock::now() < limit) {
    char buffer[512];
    const PortResult r = port.Read(buffer, sizeof buffer, deadline);
    end.status = r.status;
    end.bytes += r.bytes;
    if (r.status != PortStatus::kOk) break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  end.tookMs =
      std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  return end;
}

std::string Repeated(const std::string& chunk, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += chunk;
  return s;
}

struct Flood {
  const char* name;
  const char* prefix;  // of the line name: "tcp" or "rfc2217"
  std::string chunk;   // sent without end after the agreement
};
// A row prints as its name: its bytes hold a string's unused inside, which
// gtest would print (and memcheck report) otherwise.
void PrintTo(const Flood& row, std::ostream* os) { *os << row.name; }

class NetworkFlood : public testing::TestWithParam<Flood> {};

TEST_P(NetworkFlood, ReadsEndAtTheirDeadlineAndFlushEnds) {
  const Flood& flood = GetParam();
  const bool telnet = std::string(flood.prefix) == "rfc2217";
  ScriptedServer server([&flood, telnet](Peer& peer) {
    if (telnet) {
      peer.Send(Hex("FF FD 2C"));
      PEER_EXPECT(peer, Hex("FF FA 2C 04 01 FF F0"));
      peer.Send(Hex(kAgreement).substr(3));
    }
    peer.Flood(flood.chunk);
  });
  std::unique_ptr<serial::Port> port =
      serial::MakePort(server.Address(flood.prefix), LineSettings());
  std::string error;
  ASSERT_TRUE(port->Open(&error)) << error;
  const auto start = Clock::now();
  EXPECT_EQ(port->Flush().status, PortStatus::kOk);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  const LoopEnd end = ReadUntilNotOk(*port, 200);
  EXPECT_EQ(end.status, PortStatus::kTimeout);
  EXPECT_GE(end.tookMs, 200);
  EXPECT_LT(end.tookMs, 1000);
  port->Close();
  EXPECT_EQ(server.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Floods, NetworkFlood,
    testing::Values(
        Flood{"RawZeros", "tcp", std::string(4096, '\0')},
        Flood{"TelnetNops", "rfc2217", Repeated(Hex("FF F1"), 2048)},
        Flood{"TelnetEscapedFF", "rfc2217", Repeated(Hex("FF FF"), 2048)},
        Flood{"LineStateNotices", "rfc2217",
              Repeated(Hex("FF FA 2C 6A 60 FF F0"), 512)},
        Flood{"ModemStateNotices", "rfc2217",
              Repeated(Hex("FF FA 2C 6B 30 FF F0"), 512)}),
    [](const testing::TestParamInfo<Flood>& row) { return row.param.name; });

// A server that asks without end (DO TERMINAL-TYPE) and never reads the
// refusals: a reply cannot be dropped, so once 4 KB of them wait the line
// is broken, long before the read's deadline, and the failure says why.
TEST(Rfc2217Port, AServerThatNeverReadsTheRepliesItAskedForBreaksTheLine) {
  ScriptedServer server([](Peer& peer) {
    peer.Send(Hex(kAgreement));
    peer.Flood(Repeated(Hex("FF FD 18"), 1024));
  });
  std::unique_ptr<serial::Port> port =
      serial::MakePort(server.Address("rfc2217"), LineSettings());
  std::string error;
  ASSERT_TRUE(port->Open(&error)) << error;
  const LoopEnd end = ReadUntilNotOk(*port, 4000);
  EXPECT_EQ(end.status, PortStatus::kError);
  EXPECT_LT(end.tookMs, 4000);
  EXPECT_NE(port->failureText(serial::PortResult{end.status, 0, EPROTO})
                .find("telnet: the server does not read the telnet replies "
                      "it asked for"),
            std::string::npos);
  port->Close();
  EXPECT_EQ(server.Finish(), "");
}

// The fake descriptor that is always ready: /dev/zero behind a stream
// port, as if a connection had been accepted.
TEST(ZeroFlood, ReadsEndAtTheirDeadlineAndFlushEnds) {
  const int fd = ::open("/dev/zero", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  serial::TcpPort port(fd, "zeros");
  const auto start = Clock::now();
  EXPECT_EQ(port.Flush().status, PortStatus::kOk);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  const LoopEnd end = ReadUntilNotOk(port, 200);
  EXPECT_EQ(end.status, PortStatus::kTimeout);
  EXPECT_LT(end.tookMs, 1000);
}

// A thread that writes the chunk to a port until it is stopped.
class Flooder {
 public:
  Flooder(serial::Port& port, std::string chunk)
      : thread_([this, &port, chunk] {
          while (!stop_) port.Write(chunk, serial::DeadlineIn(10));
        }) {}
  ~Flooder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A pseudo-terminal flooded from either side: the simulator's own end
// (PtyPort) and a host's device (DevicePort on the slave).
TEST(TerminalFlood, ReadsEndAtTheirDeadlineAndFlushEndsOnBothSides) {
  serial::PtyPort master;
  std::string error;
  ASSERT_TRUE(master.Open(&error)) << error;
  std::unique_ptr<serial::Port> device =
      serial::MakePort(master.name(), LineSettings());
  ASSERT_TRUE(device->Open(&error)) << error;
  const struct {
    const char* name;
    serial::Port& reader;
    serial::Port& writer;
  } sides[] = {{"device", *device, master}, {"pty", master, *device}};
  for (const auto& side : sides) {
    SCOPED_TRACE(side.name);
    Flooder flooder(side.writer, std::string(1024, '\0'));
    const auto start = Clock::now();
    EXPECT_EQ(side.reader.Flush().status, PortStatus::kOk);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    const LoopEnd end = ReadUntilNotOk(side.reader, 200);
    EXPECT_EQ(end.status, PortStatus::kTimeout);
    EXPECT_GT(end.bytes, 0u);
    EXPECT_LT(end.tookMs, 1000);
  }
}

// IAC SB 44 with more than the parser's 16 KB, holding what looks like an
// answer, then IAC SE.
std::string LongSubnegotiation() {
  return Hex("FF FA 2C") + std::string(17000, 'A') +
         "\x02"
         "1PV 42.0" +
         Hex("FF F0");
}

TEST(LongSubnegotiation, BreaksATelnetLineAndGivesNoLineByte) {
  ScriptedServer server([](Peer& peer) {
    peer.Send(Hex(kAgreement));
    PEER_EXPECT(peer, Hex("FF FA 2C 04 01 FF F0"));
    peer.Send(LongSubnegotiation());
    peer.Expect("nothing more comes", 2);
  });
  std::unique_ptr<serial::Port> port =
      serial::MakePort(server.Address("rfc2217"), LineSettings());
  std::string error;
  ASSERT_TRUE(port->Open(&error)) << error;
  const LoopEnd end = ReadUntilNotOk(*port, 2000);
  EXPECT_EQ(end.status, PortStatus::kError);
  EXPECT_EQ(end.bytes, 0u);
  port->Close();
  EXPECT_EQ(server.Finish(), "");
}

TEST(LongSubnegotiation, DuringTheNegotiationFailsTheOpenAtOnce) {
  ScriptedServer server([](Peer& peer) {
    peer.Send(LongSubnegotiation());
    peer.Expect("nothing more comes", 2);
  });
  std::unique_ptr<serial::Port> port =
      serial::MakePort(server.Address("rfc2217"), LineSettings());
  std::string error;
  const auto start = Clock::now();
  EXPECT_FALSE(port->Open(&error));
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_NE(error.find("telnet"), std::string::npos) << error;
  EXPECT_EQ(server.Finish(), "");
}

// On a raw stream and a terminal the same bytes are line bytes like any
// other: every one of them comes through.
TEST(LongSubnegotiation, IsLineBytesOnARawStreamAndATerminal) {
  const std::string bytes = LongSubnegotiation();
  ScriptedServer server([&bytes](Peer& peer) {
    peer.Send(bytes);
    peer.Expect("nothing more comes", 2);
  });
  std::unique_ptr<serial::Port> tcp =
      serial::MakePort(server.Address("tcp"), LineSettings());
  serial::PtyPort master;
  std::string error;
  ASSERT_TRUE(tcp->Open(&error)) << error;
  ASSERT_TRUE(master.Open(&error)) << error;
  std::unique_ptr<serial::Port> device =
      serial::MakePort(master.name(), LineSettings());
  ASSERT_TRUE(device->Open(&error)) << error;
  std::thread writer([&] { master.Write(bytes, serial::DeadlineIn(3000)); });
  for (serial::Port* port : {tcp.get(), device.get()}) {
    SCOPED_TRACE(port->name());
    EXPECT_EQ(ReadUntilNotOk(*port, 500).bytes, bytes.size());
  }
  writer.join();
  tcp->Close();
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
