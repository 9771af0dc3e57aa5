/*
 * Drives the lent line from Poll: socket bytes become requests in queue_, one at a time moves to
 * current_ and on to the host, and ReadDone or WriteDone turns its outcome into the tool's answer.
 * Queued requests name their tool by id and outcomes name their request by reply number, so either
 * may arrive after the tool has gone. Start has to succeed before Poll, since host_ and listener_
 * come from it. Send only appends to a client's buffer; Flush hands the buffer to the socket and
 * may close the client, so a Client reference must not be used after it without a new lookup.
 */
#include "lend_output.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "instrument.h"
#include "log.h"
#include "log_summary.h"
#include "port.h"
#include "values.h"

namespace gateway {

namespace {

using host::lend::Answer;
using host::lend::Request;

// What one Poll reads of one tool at most: a tool that sends without end
// is read a piece at a time, between the gateway's exchanges.
constexpr std::size_t kReadPerPoll = 16 * 1024;

// Code 0 goes with requests that were refused rather than tried. ReadDone and WriteDone also start
// from this answer and turn it into kDone on success.
Answer Failure(long id, int code, const std::string& why) {
  Answer a;
  a.kind = Answer::kFailed;
  a.id = id;
  a.code = code;
  a.reason = why;
  return a;
}

}  // namespace

// The lend section is copied, but config_ stays a reference: the configuration must outlive this
// output, and Check hands out pointers into it.
LendOutput::LendOutput(const Config& config)
    : config_(config), lend_(config.lend), share_(config.lend.sharePercent) {}

// Closes what Finish has not closed already; after Finish there is nothing left here. The socket
// file is not removed here, only in Finish.
LendOutput::~LendOutput() {
  for (auto& [id, client] : clients_) ::close(client.fd);
  if (listener_ >= 0) ::close(listener_);
}

// host_ is set before anything else because Tell, Admit and Drop use it without a check.
bool LendOutput::Start(OutputHost& host, std::string* error) {
  host_ = &host;
  if (!ListenOn(lend_, &listener_, &inode_, error)) return false;
  Log(LOG_INFO, "lending the line on " + lend_.path);
  return true;
}

void LendOutput::Tell(OutputNotice::Kind kind, const std::string& text,
                      long count, double seconds) {
  OutputNotice n;
  n.kind = kind;
  n.text = text;
  n.count = count;
  n.seconds = seconds;
  host_->Tell(*this, n);
}

std::string LendOutput::Who(const Peer& peer) const {
  return "uid " + std::to_string(peer.uid) + " (pid " +
         std::to_string(peer.pid) + ")";
}

// One look at every socket, without waiting: what came is taken, what
// waits to go is sent.
void LendOutput::Poll(double now) {
  // Entry 0 is the listener, so the client of ids_[i] is at fds_[i + 1]. The ids are copied
  // because clients may be erased from the map while the results are worked through.
  fds_.assign(1, {listener_, POLLIN, 0});
  ids_.clear();
  for (const auto& [id, client] : clients_) {
    // POLLOUT is asked for only with bytes to send; an idle socket is nearly always writable and
    // would report it at each Poll.
    const short events = client.out.empty() ? POLLIN : POLLIN | POLLOUT;
    fds_.push_back({client.fd, events, 0});
    ids_.push_back(id);
  }
  if (::poll(fds_.data(), fds_.size(), 0) > 0) {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      const short revents = fds_[i + 1].revents;
      auto found = clients_.find(ids_[i]);
      if (revents & (POLLIN | POLLHUP | POLLERR))
        Receive(ids_[i], found->second, now);
      // Receive may have dropped this client, so it is looked up again before its buffer is
      // flushed.
      found = clients_.find(ids_[i]);
      if (found != clients_.end() && (revents & POLLOUT))
        Flush(ids_[i], found->second);
    }
    // New tools come after the old ones are served, so a place freed in this Poll already counts
    // in Admit.
    if (fds_[0].revents & POLLIN) Accept();
  }
  // Overdue requests are refused before the next one is chosen, so that StartNext does not send
  // one whose time is up.
  RefuseWaiting(now);
  StartNext(now);
}

void LendOutput::Accept() {
  for (;;) {
    const int fd =
        ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Usually EAGAIN, when nobody is left to accept; after another error the next Poll tries
    // again.
    if (fd < 0) return;
    Admit(fd);
  }
}

// The kernel names the peer: its uid decides, whatever the file's mode
// let through.
void LendOutput::Admit(int fd) {
  Client client;
  client.fd = fd;
  const bool known = PeerOf(fd, lend_, &client.peer);
  const double now = host_->Now();
  const char* reason = nullptr;
  std::string why;
  // Permission is judged before room, so a peer that may not use the line is told that and not
  // "busy".
  if (!known || !PeerAllowed(client.peer)) {
    reason = "not_allowed";
    why = (known ? Who(client.peer)
                 : std::string("a peer the kernel cannot "
                               "name")) +
          " may not use this line: the gateway's user, root" +
          (lend_.group.empty() ? "" : " and group " + lend_.group) + " may";
  } else if (clients_.size() >= kMostClients) {
    reason = "busy";
    why =
        "busy: " + std::to_string(kMostClients) + " tools use the line already";
  }
  if (reason != nullptr) {
    // A refused peer never enters clients_: it gets one attempt at sending the reason, without
    // waiting, and is closed.
    const std::string words = host::lend::RefusalMessage(why);
    ::send(fd, words.data(), words.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    host_->log().Event("refused tools of the lent line", LOG_WARNING,
                       "lent line: refused " + why, now);
    Tell(OutputNotice::kLentClientDropped, reason);
    return;
  }
  // Ids are counted up and not reused, unlike descriptors, which the kernel hands out again. An
  // old request in queue_ or current_ thus cannot reach a newer tool.
  const std::uint64_t id = nextClient_++;
  Client& added = clients_[id] = std::move(client);
  host_->log().Event("tools of the lent line", LOG_INFO,
                     "lent line: " + Who(added.peer) + " connected", now);
  Tell(OutputNotice::kLentClients, "", long(clients_.size()));
  // The hello is the first thing in the buffer, so the tool reads it before any answer.
  host::lend::Hello hello;
  hello.binary = config_.binary;
  hello.rawReads = lend_.raw;
  hello.line = config_.line;
  hello.settings = serial::SettingsText(config_.serial);
  Send(added, host::lend::HelloMessage(hello));
  Flush(id, added);
}

void LendOutput::Receive(std::uint64_t id, Client& client, double now) {
  char buffer[4096];
  // Four full buffers of 4096 bytes reach the limit of 16384; the rest stays in the socket for the
  // next Poll.
  for (std::size_t read = 0; read < kReadPerPoll;) {
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (n <= 0) {
      // Gone: with requests unanswered, it vanished mid-request.
      if (client.waiting > 0)
        Drop(id, "", "vanished");
      else
        CloseClient(id);
      return;
    }
    read += std::size_t(n);
    client.in.Add(buffer, std::size_t(n));
    std::string message;
    // One read may hold several messages or part of one. When Take returns false the client is
    // already erased, so nothing of it may be touched on the way out.
    while (client.in.Next(&message))
      if (!Take(id, client, message, now)) return;
    if (client.in.overflowed()) {
      Drop(id,
           host::lend::ErrorMessage(
               "a message is at most " +
               std::to_string(host::lend::kLongestMessage) + " bytes"),
           "garbage");
      return;
    }
  }
}

// False when the tool is dropped for it.
bool LendOutput::Take(std::uint64_t id, Client& client,
                      const std::string& message, double now) {
  Request r;
  std::string why;
  if (!host::lend::ParseRequest(message, &r, &why)) {
    Drop(id, host::lend::ErrorMessage(why), "garbage");
    return false;
  }
  const VariableConfig* variable = nullptr;
  if (client.waiting >= host::lend::kMostWaiting)
    why = "not sent: " + std::to_string(host::lend::kMostWaiting) +
          " requests of this tool wait already";
  else
    why = Check(r, &variable);
  // A refused request is answered at once and the tool stays connected. It never enters waiting,
  // so it does not go through Reply, which would count it down.
  if (!why.empty()) {
    Send(client, host::lend::AnswerMessage(Failure(r.id, 0, why)));
    Tell(OutputNotice::kLentRequest, "refused");
    return true;
  }
  // Counts requests in the queue and the one on its way, until Reply takes it off again.
  ++client.waiting;
  Lent lent;
  lent.client = id;
  lent.request = r;
  lent.since = now;
  queue_.push_back(lent);
  return true;
}

// What the gateway lends: a value of two registers in area 0 a request
// (ASCII: a parameter), of a configured variable unless raw reads are
// allowed; writes of configured variables, which the core checks as any
// set.
std::string LendOutput::Check(const Request& r,
                              const VariableConfig** variable) const {
  // An empty result means the request may go on. *variable is set when the configuration has the
  // variable and stays null for a raw read, so the caller must pass it in as null.
  const host::Variable& v = r.var;
  const std::string label = host::VariableLabel(v, config_.binary);
  if (v.area != 0 || v.count != host::kRegistersPerValue ||
      (!config_.binary && v.address >= instrument::kParameterCount))
    return "the gateway reads and writes " +
           std::string(config_.binary ? "one value of two registers in area 0"
                                      : "one parameter") +
           " a request";
  for (const GroupConfig& g : config_.groups)
    for (const VariableConfig& c : g.variables)
      if (c.var.SameAs(v)) *variable = &c;
  // Whether a configured variable is writable, and within which limits, is not looked at here; the
  // host's Write gets the request for that.
  if (*variable != nullptr) return "";
  if (r.kind == Request::kWrite)
    return label +
           " is no variable of the gateway: the lent line writes its "
           "writable variables only";
  if (!lend_.raw)
    return label +
           " is no variable of the gateway (raw: true in its lend section "
           "allows reads of any station and parameter)";
  return "";
}

// A tool that asked and left has nothing on the line: its requests go.
void LendOutput::Drop(std::uint64_t id, const std::string& words,
                      const char* reason) {
  auto found = clients_.find(id);
  if (found == clients_.end()) return;
  Client& client = found->second;
  // Only queued requests are erased. With three asked and one of them on the line, gone is 2; the
  // third runs to its end, and Reply then finds no client.
  std::size_t gone = 0;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->client == id) {
      it = queue_.erase(it);
      ++gone;
    } else {
      ++it;
    }
  }
  host_->log().Event(
      std::string("tools of the lent line dropped: ") + reason, LOG_WARNING,
      "lent line: dropped " + Who(client.peer) + " (" + reason +
          (gone > 0 ? ", " + std::to_string(gone) + " requests not sent"
                    : std::string()) +
          ")",
      host_->Now());
  Tell(OutputNotice::kLentClientDropped, reason);
  if (!words.empty()) {
    // The last words go behind what is still unsent, so the tool does not see them in the middle
    // of another message.
    client.out += words;
    Flush(id, client);
  }
  // The Flush above may have closed the client already, by way of a nested Drop with empty words;
  // CloseClient looks the id up again and then does nothing.
  CloseClient(id);
}

// Leaves the queue alone, so it is for clients with nothing waiting, or for Drop, which has
// emptied the queue of them first.
void LendOutput::CloseClient(std::uint64_t id) {
  auto found = clients_.find(id);
  if (found == clients_.end()) return;
  ::close(found->second.fd);
  clients_.erase(found);
  Tell(OutputNotice::kLentClients, "", long(clients_.size()));
}

void LendOutput::Send(Client& client, const std::string& message) {
  client.out += message;
}

// What the socket takes now; a tool whose answers pile up unread is
// dropped, one that has gone is closed.
void LendOutput::Flush(std::uint64_t id, Client& client) {
  while (!client.out.empty()) {
    const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    // The socket may take only part; the rest stays in front and the loop tries again until it is
    // full.
    if (n > 0) {
      client.out.erase(0, std::size_t(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (client.waiting > 0)
      Drop(id, "", "vanished");
    else
      CloseClient(id);
    return;
  }
  // Measured after sending: of 70000 bytes with 10000 taken, 60000 remain, which is below the
  // limit of 65536, and the tool stays.
  if (client.out.size() > kMostUnsent) Drop(id, "", "not_reading");
}

void LendOutput::RefuseWaiting(double now) {
  while (!queue_.empty() &&
         now - queue_.front().since > kOutputReadWaitSeconds) {
    // Copied and taken off the queue first, because Reply may drop the client, and Drop erases
    // from this same queue.
    const Lent lent = queue_.front();
    queue_.pop_front();
    Reply(lent,
          Failure(lent.request.id, 0,
                  "not sent: the tools' share of the line (share_percent " +
                      std::to_string(lend_.sharePercent) +
                      ") left no room for it within " +
                      std::to_string(int(kOutputReadWaitSeconds)) + " s"),
          "refused");
  }
}

void LendOutput::StartNext(double now) {
  // StartNext runs only from Poll and once in each, so even a request that is answered at once is
  // followed by the next one a Poll later at the earliest.
  if (onItsWay_ || queue_.empty() || !share_.Allows(now)) return;
  current_ = queue_.front();
  queue_.pop_front();
  current_.reply = nextReply_++;
  // Set before Lend, together with the reply number: an outcome that comes inside the call would
  // otherwise be ignored as not ours.
  onItsWay_ = true;
  Lend(current_);
}

// The outcome may come at once (a refusal), inside the call.
void LendOutput::Lend(Lent& lent) {
  const VariableConfig* variable = nullptr;
  // Take has let the request through already; this call only finds the variable again. For a write
  // it is not null, as Check refuses writes of anything else.
  Check(lent.request, &variable);
  if (lent.request.kind == Request::kRead) {
    ReadRequest q;
    q.var = variable != nullptr ? variable->var : lent.request.var;
    if (variable == nullptr)
      q.var.label = host::VariableLabel(q.var, config_.binary);
    q.reply = lent.reply;
    host_->Read(*this, q);
    return;
  }
  WriteRequest q;
  q.name = variable->name;
  q.number = lent.request.number;
  q.value = std::strtod(q.number.c_str(), nullptr);
  // A number too large for a double, such as 1e999, becomes infinity in strtod. The write still
  // goes to the host, carrying the refusal.
  if (!std::isfinite(q.value)) q.refusal = q.number + " is no finite number";
  q.reply = lent.reply;
  host_->Write(*this, q);
}

void LendOutput::Exchanged(const ExchangeOutcome& o) {
  if (!onItsWay_ || o.by != this || o.reply != current_.reply) return;
  const double seconds = o.roundTripMs / 1000;
  // The time is charged before the tool is looked up, so an exchange counts against the share even
  // if its tool has left: 250 ms are charged as 0.25 s.
  share_.Take(seconds, host_->Now());
  Tell(OutputNotice::kLentExchange, "", 1, seconds);
  const auto found = clients_.find(current_.client);
  if (found == clients_.end()) return;
  Answer a;
  a.kind = Answer::kExchange;
  a.id = current_.request.id;
  a.code = o.code;
  a.sentAt = o.sentAt;
  a.roundTripMs = o.roundTripMs;
  a.sent = std::string(o.sent);
  a.answer = std::string(o.answer);
  // This reports the exchange only; the request stays open, and waiting unchanged, until ReadDone
  // or WriteDone.
  Send(found->second, host::lend::AnswerMessage(a));
  Flush(current_.client, found->second);
}

void LendOutput::ReadDone(const ReadOutcome& r) {
  if (!onItsWay_ || r.reply != current_.reply) return;
  Answer a = Failure(current_.request.id, r.code, r.reason);
  if (r.ok) {
    a.kind = Answer::kDone;
    a.bytes = r.bytes;
  }
  End(a, r.ok ? "done" : r.code == 0 ? "refused" : "failed");
}

void LendOutput::WriteDone(const WriteOutcome& w) {
  // Reply numbers are counted by this output alone, so the sender is compared as well as the
  // number.
  if (w.by != this || !onItsWay_ || w.reply != current_.reply) return;
  Answer a = Failure(current_.request.id, w.code, w.reason);
  if (w.ok) {
    a.kind = Answer::kDone;
    // The bytes are those of the value sent, in single precision, not of the text the tool asked
    // with.
    a.bytes = host::BytesFromSingle(float(w.sent));
  }
  End(a, w.ok ? "done" : w.code == 0 ? "refused" : "failed");
}

void LendOutput::End(const Answer& answer, const char* result) {
  onItsWay_ = false;
  Reply(current_, answer, result);
}

// A request's one answer, to a tool that is still there.
void LendOutput::Reply(const Lent& lent, const Answer& answer,
                       const char* result) {
  // Told before the lookup, so results are counted for tools that have gone, too.
  Tell(OutputNotice::kLentRequest, result);
  const auto found = clients_.find(lent.client);
  if (found == clients_.end()) return;
  // Counted down before the Flush: if the tool has closed after its last answer was due, it is
  // closed quietly and not dropped as vanished.
  --found->second.waiting;
  Send(found->second, host::lend::AnswerMessage(answer));
  Flush(lent.client, found->second);
}

void LendOutput::Finish(bool reloading) {
  const std::string words = host::lend::ErrorMessage(
      reloading ? "the gateway reloads its configuration"
                : "the gateway stops");
  // Closed here directly, since Drop and CloseClient would erase from the map under the loop. Each
  // tool gets one attempt without waiting; what its socket does not take is lost.
  for (auto& [id, client] : clients_) {
    client.out += words;
    ::send(client.fd, client.out.data(), client.out.size(),
           MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(client.fd);
  }
  clients_.clear();
  if (listener_ >= 0) {
    ::close(listener_);
    // Keeps the destructor from closing the descriptor a second time.
    listener_ = -1;
    RemoveSocket(lend_.path, inode_);
  }
}

}  // namespace gateway
