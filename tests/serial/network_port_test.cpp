// The network ports against scripted servers on loopback: a raw TCP
// stream, and telnet with the COM-PORT-OPTION byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "port.h"
#include "scripted_server.h"

namespace {

using serial::LineSettings;
using serial::PortStatus;

LineSettings Even7At19200() {
  LineSettings s;
  s.baud = 19200;
  s.dataBits = 7;
  s.parity = 'E';
  return s;
}

std::unique_ptr<serial::Port> Opened(const std::string& lineName,
                                     const LineSettings& settings) {
  std::unique_ptr<serial::Port> port = serial::MakePort(lineName, settings);
  std::string error;
  EXPECT_TRUE(port->Open(&error)) << error;
  return port;
}

// Reads until size bytes came or the port says otherwise.
std::string ReadBytes(serial::Port& port, std::size_t size) {
  std::string got;
  const serial::Deadline deadline = serial::DeadlineIn(3000);
  while (got.size() < size) {
    char buffer[64];
    const serial::PortResult r =
        port.Read(buffer, std::min(sizeof buffer, size - got.size()), deadline);
    if (r.status != PortStatus::kOk) break;
    got.append(buffer, r.bytes);
  }
  return got;
}

PortStatus ReadStatus(serial::Port& port, long long ms) {
  char c;
  return port.Read(&c, 1, serial::DeadlineIn(ms)).status;
}

TEST(TcpPort, CarriesBytesBothWaysAndFlushDropsWhatCame) {
  ScriptedServer server([](Peer& peer) {
    peer.Send("late answer");  // one segment on loopback
    PEER_EXPECT(peer, "ping");
    peer.Send("pong");
  });
  auto port = Opened(server.Address(), LineSettings());
  EXPECT_TRUE(port->warnings().empty());
  // The first byte shows that the segment is here; the rest goes.
  EXPECT_EQ(ReadBytes(*port, 1), "l");
  EXPECT_EQ(port->Flush().status, PortStatus::kOk);
  EXPECT_EQ(port->Write("ping", serial::DeadlineIn(1000)).bytes, 4u);
  EXPECT_EQ(ReadBytes(*port, 4), "pong");
  EXPECT_EQ(server.Finish(), "");
}

TEST(TcpPort, AReadWaitsForItsDeadline) {
  ScriptedServer server([](Peer& peer) { PEER_EXPECT(peer, "done"); });
  auto port = Opened(server.Address(), LineSettings());
  const auto start = serial::Clock::now();
  EXPECT_EQ(ReadStatus(*port, 100), PortStatus::kTimeout);
  const auto waited = serial::Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  port->Write("done", serial::DeadlineIn(1000));
  EXPECT_EQ(server.Finish(), "");
}

TEST(TcpPort, AClosedConnectionIsAHangUpAtEveryStep) {
  // Closed after the moment in which a close is a refusal of the connect.
  ScriptedServer server([](Peer& peer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Close();
  });
  auto port = Opened(server.Address(), LineSettings());
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(ReadStatus(*port, 2000), PortStatus::kHangUp);
  EXPECT_EQ(port->Flush().status, PortStatus::kHangUp);
  // The first write may still leave; the reset it meets fails the next.
  PortStatus written = PortStatus::kOk;
  for (int i = 0; i < 3 && written == PortStatus::kOk; ++i)
    written = port->Write("x", serial::DeadlineIn(1000)).status;
  EXPECT_EQ(written, PortStatus::kHangUp);
}

TEST(TcpPort, SettingsAskedForAreTheServersToSet) {
  ScriptedServer server([](Peer& peer) { peer.Expect("nothing", 3); });
  auto port = Opened(server.Address(), Even7At19200());
  ASSERT_EQ(port->warnings().size(), 1u);
  EXPECT_NE(port->warnings()[0].find("19200 7E1"), std::string::npos);
  EXPECT_EQ(port->lockHandle(), -1);
  port->Close();
  EXPECT_EQ(server.Finish(), "");
}

// The requests for 19200 7E1, and a server's answers that it set them.
const char kSettingRequests[] =
    "FF FA 2C 01 00 00 4B 00 FF F0 FF FA 2C 02 07 FF F0 "
    "FF FA 2C 03 03 FF F0 FF FA 2C 04 01 FF F0";
const char kSettingsSet[] =
    "FF FA 2C 65 00 00 4B 00 FF F0 FF FA 2C 66 07 FF F0 "
    "FF FA 2C 67 03 FF F0 FF FA 2C 68 01 FF F0";

// The server's part of a negotiation that agrees, as ser2net's: it asks
// for the option first, notifies a modem state before its answers.
void AgreeToTheSettings(Peer& peer) {
  peer.Send(Hex("FF FD 2C"));
  PEER_EXPECT(peer, Hex("FF FB 2C"));
  PEER_EXPECT(peer, Hex(kSettingRequests));
  peer.Send(Hex("FF FA 2C 6B 30 FF F0") + Hex(kSettingsSet));
}

TEST(Rfc2217Port, SetsTheLineAndCarriesOnlyLineBytesEscaped) {
  ScriptedServer server([](Peer& peer) {
    AgreeToTheSettings(peer);
    PEER_EXPECT(peer, Hex("01 FF FF 02"));
    // Line bytes with a doubled 0xFF, a no-operation, a request for the
    // terminal type and a line-state notification between them.
    peer.Send(Hex("41 FF FF 42 FF F1 FF FD 18 FF FA 2C 6A 60 FF F0 43"));
    PEER_EXPECT(peer, Hex("FF FC 18"));  // refused
    peer.Close();
  });
  auto port = Opened(server.Address("rfc2217"), Even7At19200());
  EXPECT_EQ(port->settingsText(), "19200 7E1 (set by the server)");
  EXPECT_EQ(port->Write(Hex("01 FF 02"), serial::DeadlineIn(1000)).bytes, 3u);
  EXPECT_EQ(ReadBytes(*port, 4), Hex("41 FF 42 43"));
  EXPECT_EQ(ReadStatus(*port, 2000), PortStatus::kHangUp);
  EXPECT_EQ(server.Finish(), "");
}

TEST(Rfc2217Port, FlushDropsLineBytesAndStillAnswersCommands) {
  ScriptedServer server([](Peer& peer) {
    AgreeToTheSettings(peer);
    peer.Send(Hex("AA FF FD 18 BB"));
    PEER_EXPECT(peer, Hex("FF FC 18"));
    PEER_EXPECT(peer, "next");
    peer.Send(Hex("CC"));
  });
  auto port = Opened(server.Address("rfc2217"), Even7At19200());
  EXPECT_EQ(ReadBytes(*port, 1), Hex("AA"));
  EXPECT_EQ(port->Flush().status, PortStatus::kOk);
  port->Write("next", serial::DeadlineIn(1000));
  EXPECT_EQ(ReadBytes(*port, 1), Hex("CC"));
  EXPECT_EQ(server.Finish(), "");
}

TEST(Rfc2217Port, RefusesAServerThatDoesNotSetTheLineAsAsked) {
  const struct {
    const char* name;
    const char* reply;  // to the client's offer of the option
    bool asksForSettings;
    const char* answers;
    const char* error;
  } rows[] = {
      {"other rate", "FF FD 2C", true,
       "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 07 FF F0 "
       "FF FA 2C 67 03 FF F0 FF FA 2C 68 01 FF F0",
       "the server set 9600 baud, not 19200 baud"},
      {"other frame", "FF FD 2C", true,
       "FF FA 2C 65 00 00 4B 00 FF F0 FF FA 2C 66 08 FF F0 "
       "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0",
       "the server set 8 data bits, not 7 data bits, the server set no "
       "parity, not even parity"},
      // Refused: said at once, not after the negotiation's time.
      {"no option", "FF FE 2C", false, "",
       "the server refused the COM-PORT-OPTION"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server([&row](Peer& peer) {
      peer.Send(Hex(row.reply));
      if (row.asksForSettings) {
        PEER_EXPECT(peer, Hex(kSettingRequests));
        peer.Send(Hex(row.answers));
      }
      peer.Expect("nothing more comes", 4);
    });
    std::unique_ptr<serial::Port> port =
        serial::MakePort(server.Address("rfc2217"), Even7At19200());
    std::string error;
    const auto start = serial::Clock::now();
    EXPECT_FALSE(port->Open(&error));
    EXPECT_LT(serial::Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(server.Finish(), "");
  }
}

// A server that stops reading: each write takes what the connection
// takes at once and leaves the rest to the caller, keeping none of it, so
// that nothing goes twice and nothing piles up in the port; an escape is
// never cut in two. Once the server reads, it gets exactly the bytes taken.
TEST(Rfc2217Port, LeavesTheBytesTheConnectionDoesNotTakeToTheCaller) {
  std::atomic<bool> filled{false};
  std::string received;
  ScriptedServer server([&filled, &received](Peer& peer) {
    AgreeToTheSettings(peer);
    const auto limit = serial::DeadlineIn(5000);
    while (!filled && serial::Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PEER_EXPECT(peer, "end");
    received = peer.received();
  });
  auto port = Opened(server.Address("rfc2217"), Even7At19200());
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += Hex("41 FF");
  std::string taken;
  for (int writes = 0; writes < 100000; ++writes) {
    const serial::PortResult r = port->Write(chunk, serial::Deadline());
    taken += chunk.substr(0, r.bytes);
    if (r.bytes == chunk.size()) continue;
    EXPECT_EQ(r.status, PortStatus::kTimeout);
    break;
  }
  filled = true;
  EXPECT_EQ(port->Write("end", serial::DeadlineIn(5000)).bytes, 3u);
  EXPECT_EQ(server.Finish(), "");
  std::string escaped;
  for (char c : taken)
    escaped += c == char(0xFF) ? Hex("FF FF") : std::string(1, c);
  escaped += "end";
  ASSERT_GE(received.size(), escaped.size());
  EXPECT_TRUE(received.compare(received.size() - escaped.size(), escaped.size(),
                               escaped) == 0)
      << taken.size() << " line bytes taken, " << received.size()
      << " bytes received";
}

// A server that is not there: the message names the line as the user
// gave it.
TEST(Rfc2217Port, AFailedConnectNamesTheLineAsGiven) {
  std::string address;
  {
    ScriptedServer gone([](Peer&) {});
    address = gone.Address("rfc2217");
    std::unique_ptr<serial::Port> once =
        serial::MakePort(address, LineSettings());
    std::string error;
    once->Open(&error);
  }
  std::unique_ptr<serial::Port> port =
      serial::MakePort(address, LineSettings());
  std::string error;
  EXPECT_FALSE(port->Open(&error));
  EXPECT_EQ(error.rfind(address + ": ", 0), 0u) << error;
}

}  // namespace
