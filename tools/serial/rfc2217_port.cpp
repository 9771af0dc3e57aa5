#include "rfc2217_port.h"

#include <libtelnet.h>

#include <algorithm>
#include <cerrno>

#include "com_port_option.h"
#include "fd_io.h"

namespace serial {

namespace {

// How long a server may take over the negotiation and the settings.
constexpr long long kNegotiationMs = 3000;

// Replies owed to the server (refusals of options, agreements) that may
// wait for it to read them: more, and it asks without reading.
constexpr std::size_t kOutgoingLimit = 4096;

// What the client agrees to: binary transmission both ways (no telnet
// end-of-line rules on line bytes), no go-ahead, and the COM-PORT-OPTION on
// its own side. Any other option is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {rfc2217::kOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0}};

}  // namespace

Rfc2217Port::Rfc2217Port(const NetAddress& address,
                         const LineSettings& settings)
    : name_(NetAddressText(address)),
      asked_(settings),
      reported_(settings),
      transport_(
          [&address] {
            NetAddress tcp = address;
            tcp.kind = NetAddress::kTcp;
            return tcp;
          }(),
          LineSettings(), name_) {}

Rfc2217Port::~Rfc2217Port() { Close(); }

std::string Rfc2217Port::settingsText() const {
  return SettingsText(reported_) + " (set by the server)";
}

void Rfc2217Port::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<Rfc2217Port*>(self)->Event(*event);
}

void Rfc2217Port::Event(const telnet_event_t& e) {
  switch (e.type) {
    case TELNET_EV_DATA:
      // Line bytes before the line is set belong to no exchange, and none
      // can be told apart from telnet once the stream is broken.
      if (negotiated_ && protocolError_.empty())
        data_.append(e.data.buffer, e.data.size);
      break;
    case TELNET_EV_SEND:
      outgoing_.append(e.data.buffer, e.data.size);
      break;
    case TELNET_EV_DO:
      if (e.neg.telopt == rfc2217::kOption) comPortAgreed_ = true;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (e.sub.telopt == rfc2217::kOption)
        Subnegotiation(std::string(e.sub.buffer, e.sub.size));
      break;
    case TELNET_EV_WARNING:
      // The one warning a server's bytes cause is a subnegotiation longer
      // than the parser's buffer, after which the parser would take the
      // rest of it for line bytes: the stream can no longer be trusted.
    case TELNET_EV_ERROR:
      if (protocolError_.empty()) protocolError_ = e.error.msg;
      break;
    default:  // other commands carry nothing for the line
      break;
  }
}

// Notifications of line and modem state may come at any time; only the
// answers to the settings are kept.
void Rfc2217Port::Subnegotiation(const std::string& body) {
  rfc2217::Answer answer;
  if (!rfc2217::ParseAnswer(body, &answer)) return;
  answers_[answer.command] = answer.value;
  // Line bytes count from the last answer on, also those in the same read.
  negotiated_ = negotiated_ || AllAnswered();
}

// Sees the server's refusal of the option (IAC DONT 44), which the parser
// takes silently for our own offer; an escaped 0xFF is no command.
void Rfc2217Port::WatchForRefusal(const char* raw, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (refusalScan_ == kAfterDont && c == rfc2217::kOption) refused_ = true;
    refusalScan_ = refusalScan_ == kNone && c == TELNET_IAC        ? kAfterIac
                   : refusalScan_ == kAfterIac && c == TELNET_DONT ? kAfterDont
                                                                   : kNone;
  }
}

PortResult Rfc2217Port::Receive(Deadline deadline, bool wait) {
  char raw[1024];
  const PortResult r = wait ? transport_.Read(raw, sizeof raw, deadline)
                            : transport_.ReadNow(raw, sizeof raw);
  if (r.status != PortStatus::kOk) return r;
  WatchForRefusal(raw, r.bytes);
  telnet_recv(telnet_, raw, r.bytes);
  if (!protocolError_.empty()) return StatusOf(PortStatus::kError, EPROTO);
  // Refusals and agreements the parser owes the server go as far as the
  // connection takes them at once, never holding up the read; what did not
  // go goes with the next call, until more than kOutgoingLimit waits.
  const PortResult sent = SendQueued(Deadline());
  return sent.status == PortStatus::kOk || sent.status == PortStatus::kTimeout
             ? r
             : sent;
}

PortResult Rfc2217Port::SendQueued(Deadline deadline) {
  if (outgoing_.empty()) return StatusOf(PortStatus::kOk);
  PortResult r = transport_.Write(outgoing_, deadline);
  // What did not go stays queued, so that no escape is ever cut in two.
  outgoing_.erase(0, r.bytes);
  // A server that asks and does not read the replies would have them pile
  // up here, and a reply cannot be dropped as an answer can (the server
  // would wait for it): the line is broken.
  if (r.status == PortStatus::kTimeout && outgoing_.size() > kOutgoingLimit) {
    protocolError_ =
        "the server does not read the telnet replies it asked for (" +
        std::to_string(outgoing_.size()) + " bytes wait unsent)";
    r = StatusOf(PortStatus::kError, EPROTO);
  }
  return r;
}

std::string Rfc2217Port::failureText(const PortResult& r) const {
  return protocolError_.empty() ? transport_.failureText(r)
                                : "telnet: " + protocolError_;
}

bool Rfc2217Port::AllAnswered() const {
  return answers_.size() == rfc2217::SettingRequests(asked_).size();
}

bool Rfc2217Port::Await(bool (Rfc2217Port::*done)() const, Deadline deadline,
                        const std::string& what, std::string* error) {
  while (!(this->*done)()) {
    const PortResult r = Receive(deadline, true);
    if (refused_) {
      *error = name_ +
               ": the server refused the COM-PORT-OPTION (RFC 2217; "
               "a raw stream is tcp:)";
      return false;
    }
    if (r.status == PortStatus::kOk) continue;
    if (refused()) {
      *error = name_ + ": " + RefusalText(refusal());
      return false;
    }
    *error = name_ + ": " +
             (r.status == PortStatus::kTimeout       ? "no " + what + " in time"
              : r.status == PortStatus::kInterrupted ? "stopped by a signal"
              : r.status == PortStatus::kHangUp      ? "the server closed the "
                                                       "connection during the "
                                                       "negotiation"
                                                     : failureText(r));
    return false;
  }
  return true;
}

bool Rfc2217Port::Negotiate(std::string* error) {
  const Deadline deadline = DeadlineIn(kNegotiationMs);
  telnet_negotiate(telnet_, TELNET_WILL, rfc2217::kOption);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  if (SendQueued(deadline).status != PortStatus::kOk) {
    *error = name_ + ": cannot send the negotiation";
    return false;
  }
  if (!Await(&Rfc2217Port::OptionAgreed, deadline,
             "agreement to the COM-PORT-OPTION (RFC 2217; a raw stream is "
             "tcp:)",
             error))
    return false;
  for (const std::string& request : rfc2217::SettingRequests(asked_))
    telnet_subnegotiation(telnet_, rfc2217::kOption, request.data(),
                          request.size());
  if (SendQueued(deadline).status != PortStatus::kOk) {
    *error = name_ + ": cannot send the line settings";
    return false;
  }
  return AwaitAnswers(deadline, error);
}

bool Rfc2217Port::AwaitAnswers(Deadline deadline, std::string* error) {
  if (!Await(&Rfc2217Port::AllAnswered, deadline, "answer to the line settings",
             error))
    return false;
  std::string disagreements;
  for (const auto& entry : answers_) {
    rfc2217::Answer answer;
    answer.command = rfc2217::Command(entry.first);
    answer.value = entry.second;
    const std::string text = rfc2217::Disagreement(asked_, answer);
    if (!text.empty())
      disagreements += (disagreements.empty() ? "" : ", ") + text;
    rfc2217::ApplyAnswer(answer, &reported_);
  }
  if (disagreements.empty()) return true;
  *error = name_ + ": " + disagreements;
  return false;
}

bool Rfc2217Port::Open(std::string* error) {
  Close();
  if (!transport_.Open(error)) return false;
  telnet_ = telnet_init(kOptions, &Rfc2217Port::OnEvent, 0, this);
  if (telnet_ == nullptr) {
    *error = name_ + ": out of memory";
    Close();
    return false;
  }
  if (Negotiate(error)) return true;
  Close();
  return false;
}

void Rfc2217Port::Close() {
  if (telnet_ != nullptr) telnet_free(telnet_);
  telnet_ = nullptr;
  transport_.Close();
  data_.clear();
  outgoing_.clear();
  comPortAgreed_ = false;
  refused_ = false;
  refusalScan_ = kNone;
  negotiated_ = false;
  answers_.clear();
  protocolError_.clear();
  reported_ = asked_;
}

PortResult Rfc2217Port::Flush() {
  // The parser sees everything that came, so that no command is lost; only
  // the line bytes are dropped. A server that sends without end is left
  // for the next read, as a descriptor's flush leaves it.
  data_.clear();
  for (std::size_t seen = 0; seen < kDrainLimit; data_.clear()) {
    const PortResult r = Receive(Deadline(), false);
    if (r.status == PortStatus::kTimeout) break;
    if (r.status != PortStatus::kOk) return r;
    seen += r.bytes;
  }
  return StatusOf(PortStatus::kOk);
}

// Line bytes go behind the replies owed, and only as far as the connection
// takes them by the deadline: what it does not take is the caller's, as on
// a raw stream, so that a server that never reads gets its answers dropped
// by the caller and not piled up here.
PortResult Rfc2217Port::Write(const std::string& bytes, Deadline deadline) {
  PortResult r = SendQueued(deadline);
  r.bytes = 0;
  if (r.status != PortStatus::kOk) return r;
  telnet_send(telnet_, bytes.data(), bytes.size());
  r = transport_.Write(outgoing_, deadline);
  r.bytes = TakenOf(bytes, r.bytes);
  return r;
}

std::size_t Rfc2217Port::TakenOf(const std::string& bytes, std::size_t left) {
  std::size_t taken = 0;
  for (; taken < bytes.size(); ++taken) {
    const std::size_t cost = bytes[taken] == char(0xFF) ? 2 : 1;
    if (cost > left) break;
    left -= cost;
  }
  // The first half of an escape went: the second must follow, or the
  // server would take the next byte for a command.
  const bool halfSent = taken < bytes.size() && left == 1;
  outgoing_.assign(halfSent ? 1 : 0, char(0xFF));
  return taken + (halfSent ? 1 : 0);
}

PortResult Rfc2217Port::Read(char* buffer, std::size_t size,
                             Deadline deadline) {
  while (data_.empty()) {
    const PortResult r = Receive(deadline, true);
    if (r.status != PortStatus::kOk) return r;
  }
  PortResult r;
  r.bytes = std::min(size, data_.size());
  data_.copy(buffer, r.bytes);
  data_.erase(0, r.bytes);
  return r;
}

}  // namespace serial
