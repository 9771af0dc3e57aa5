// A telnet connection to a serial device server that speaks the
// COM-PORT-OPTION (RFC 2217, as ser2net's telnet mode does): on Open it
// negotiates the option and binary transmission, sets the far line's rate,
// data bits, parity and stop bits, and refuses a server that sets other
// ones. Line bytes travel with 0xFF doubled; telnet commands and
// subnegotiations from the server are answered or ignored, never passed on
// as line bytes. libtelnet does the telnet parsing.
#ifndef ZUMIK_TOOLS_SERIAL_RFC2217_PORT_H
#define ZUMIK_TOOLS_SERIAL_RFC2217_PORT_H

#include <map>

#include "net_address.h"
#include "port.h"
#include "tcp_port.h"

struct telnet_t;
union telnet_event_t;

namespace serial {

class Rfc2217Port : public Port {
 public:
  Rfc2217Port(const NetAddress& address, const LineSettings& settings);
  ~Rfc2217Port() override;
  Rfc2217Port(const Rfc2217Port&) = delete;
  Rfc2217Port& operator=(const Rfc2217Port&) = delete;

  const std::string& name() const override { return name_; }
  std::string settingsText() const override;
  bool Open(std::string* error) override;
  void Close() override;
  bool isOpen() const override { return transport_.isOpen(); }
  PortResult Flush() override;
  PortResult Write(const std::string& bytes, Deadline deadline) override;
  PortResult Read(char* buffer, std::size_t size, Deadline deadline) override;
  const std::vector<std::string>& warnings() const override {
    return warnings_;
  }
  const std::vector<std::string>& notes() const override { return notes_; }
  int lockHandle() const override { return -1; }
  bool refused() const override { return transport_.refused(); }
  const std::string& refusal() const override { return transport_.refusal(); }
  std::string failureText(const PortResult& r) const override;
  // Telnet commands count: a flood of them is one too.
  void WatchForFlood() override { transport_.WatchForFlood(); }
  const std::string& flood() const override { return transport_.flood(); }
  // Every wait of this port is one of its connection's.
  void SetWaitSignals(const sigset_t* mask) override {
    Port::SetWaitSignals(mask);
    transport_.SetWaitSignals(mask);
  }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Event(const telnet_event_t& event);
  void Subnegotiation(const std::string& body);
  // Feeds what came to the parser; wanted until the deadline when wait.
  PortResult Receive(Deadline deadline, bool wait);
  // Sends the telnet bytes queued by the parser.
  PortResult SendQueued(Deadline deadline);
  // Of the line bytes whose escaped form was queued alone, how many the
  // connection took when `left` escaped bytes went; of the queue, keeps
  // only the second half of an escape cut in two.
  std::size_t TakenOf(const std::string& bytes, std::size_t left);
  bool Negotiate(std::string* error);
  bool AwaitAnswers(Deadline deadline, std::string* error);
  bool Await(bool (Rfc2217Port::*done)() const, Deadline deadline,
             const std::string& what, std::string* error);
  void WatchForRefusal(const char* raw, std::size_t size);
  bool OptionAgreed() const { return comPortAgreed_; }
  bool AllAnswered() const;

  std::string name_;
  LineSettings asked_;
  LineSettings reported_;
  TcpPort transport_;
  telnet_t* telnet_ = nullptr;
  std::string data_;  // line bytes come, not yet read
  // Telnet bytes to send: the replies owed to the server, and at most the
  // second half of a line byte's escape.
  std::string outgoing_;
  bool comPortAgreed_ = false;
  bool negotiated_ = false;  // the line is set: line bytes count
  bool refused_ = false;     // the server said DONT to the option
  enum { kNone, kAfterIac, kAfterDont } refusalScan_ = kNone;
  std::map<int, unsigned long> answers_;  // command: the value reported
  std::string protocolError_;
  std::vector<std::string> warnings_;
  std::vector<std::string> notes_;
};

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_RFC2217_PORT_H
