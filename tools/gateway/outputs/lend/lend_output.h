// The line lent, not locked: tools (zumik-poll --via) connect to a Unix
// socket and have their reads and writes carried out by the gateway's
// exchange loop, between its own exchanges, in the messages of
// lend_protocol.h. An output of the polling core like any other: its reads
// go through OutputHost::Read, behind the poll groups' own, and its writes
// through OutputHost::Write, with the checks of every set.
//
// What a tool may do: read the configured variables (any station and
// registers with the section's raw: true), and write the writable ones
// within their limits. One request of all the tools' is on its way at a
// time, and only while the tools' share of the line (share_percent) is not
// used up. Every socket call is made without waiting, on the loop's thread
// at each Poll; a tool that sends what is no request or does not read its
// answers is dropped, what it asks beyond lend::kMostWaiting at once is
// refused, and one that goes loses what it asked for that is not on the
// line yet.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LEND_OUTPUT_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LEND_OUTPUT_H

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "lend_protocol.h"
#include "lend_socket.h"
#include "lent_share.h"
#include "output.h"

namespace gateway {

class LendOutput : public Output {
 public:
  // Tools connected at once.
  static constexpr std::size_t kMostClients = 8;
  // Answers a tool has not read yet, at most: beyond, it is dropped.
  static constexpr std::size_t kMostUnsent = 64 * 1024;

  explicit LendOutput(const Config& config);
  ~LendOutput() override;
  LendOutput(const LendOutput&) = delete;
  LendOutput& operator=(const LendOutput&) = delete;

  bool Start(OutputHost& host, std::string* error) override;
  void Poll(double now) override;
  void Exchanged(const ExchangeOutcome& outcome) override;
  void ReadDone(const ReadOutcome& outcome) override;
  void WriteDone(const WriteOutcome& outcome) override;
  void Finish(bool reloading) override;

 private:
  struct Client {
    int fd = -1;
    Peer peer;
    host::lend::MessageReader in;
    std::string out;       // not yet taken by the socket
    int waiting = 0;       // requests asked and not yet answered
    bool closing = false;  // closed once its last words are sent
  };
  // A request from its coming to its answer.
  struct Lent {
    std::uint64_t client = 0;
    host::lend::Request request;
    double since = 0;
    std::uint64_t reply = 0;  // while on its way
  };

  void Accept();
  void Admit(int fd);
  void Receive(std::uint64_t id, Client& client, double now);
  bool Take(std::uint64_t id, Client& client, const std::string& message,
            double now);
  void Send(Client& client, const std::string& message);
  void Flush(std::uint64_t id, Client& client);
  void Drop(std::uint64_t id, const std::string& why, const char* reason);
  void CloseClient(std::uint64_t id);
  void RefuseWaiting(double now);
  void StartNext(double now);
  void Lend(Lent& lent);
  std::string Check(const host::lend::Request& r,
                    const VariableConfig** variable) const;
  // The answer of the request on its way, which ends it.
  void End(const host::lend::Answer& answer, const char* result);
  void Reply(const Lent& lent, const host::lend::Answer& answer,
             const char* result);
  void Tell(OutputNotice::Kind kind, const std::string& text, long count = 1,
            double seconds = 0);
  std::string Who(const Peer& peer) const;

  const Config& config_;
  const LendConfig lend_;
  // Of each Poll, kept to spare the allocations.
  std::vector<pollfd> fds_;
  std::vector<std::uint64_t> ids_;
  OutputHost* host_ = nullptr;
  int listener_ = -1;
  ino_t inode_ = 0;
  std::map<std::uint64_t, Client> clients_;  // by their own id
  std::uint64_t nextClient_ = 1;
  std::deque<Lent> queue_;  // waiting for the line, oldest first
  bool onItsWay_ = false;
  Lent current_;  // while onItsWay_
  std::uint64_t nextReply_ = 1;
  LentShare share_;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LEND_OUTPUT_H
