// Who else speaks on the gateway's status topic. The gateway subscribes to
// its own PREFIX/status and hears its own messages come back; a message
// it did not send is another client's, most likely a second gateway
// configured with the same prefix. Then both are told: the one that hears
// it warns, and a gateway that has been online for a while answers a
// newcomer's "online" with its own, so that the newcomer hears of it at
// its start. Another's "offline" (it stopped, or its will) is answered
// with "online": the status stays true while this gateway runs.
//
// A retained message given on subscribing tells nothing of liveness (it is
// also what the broker keeps for a gateway that stopped without its last
// word until its will is sent), so only messages sent live are judged. And
// an "offline" is judged only once the connection has stood a moment
// after it: a broker that shuts down sends this gateway's own will to it
// before it closes the connection.
#ifndef ZUMIK_TOOLS_GATEWAY_STATUS_WATCH_H
#define ZUMIK_TOOLS_GATEWAY_STATUS_WATCH_H

#include <string>

namespace gateway {

class StatusWatch {
 public:
  // A newcomer's "online" is answered by a gateway online for this long,
  // at most once in kAnswerEverySeconds: two newcomers never answer each
  // other, and no answer starts another.
  static constexpr double kSettledSeconds = 1;
  static constexpr double kAnswerEverySeconds = 10;
  // How long the connection must stand after an "offline" for it to be
  // another's.
  static constexpr double kOfflineJudgedAfterSeconds = 1;
  static constexpr double kWarnEverySeconds = 60;

  explicit StatusWatch(const std::string& topic) : topic_(topic) {}

  struct Verdict {
    bool answer = false;  // publish "online" again
    std::string warning;  // to log, or empty
  };

  // A new connection, or its end: what this gateway sent on the last one
  // will not come back, and an "offline" heard on it is void.
  void Connected() { Reset(); }
  void Lost() { Reset(); }
  // This gateway sent "online".
  void Published(double now);
  Verdict Heard(const std::string& payload, bool retained, double now);
  // An "offline" heard kOfflineJudgedAfterSeconds ago, on a connection
  // that still stands.
  Verdict Due(double now);

 private:
  void Reset();
  Verdict Judge(const std::string& payload, double now);

  std::string topic_;
  int ownEchoes_ = 0;  // "online" sent on this connection, not yet back
  double onlineSince_ = -1;
  double offlineHeardAt_ = -1;  // an "offline" not yet judged
  std::string offlinePayload_;
  double answeredAt_ = -1e9;
  double warnedAt_[2] = {-1e9, -1e9};  // of an "offline", of an "online"
  long heard_ = 0;                     // another's messages, in all
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_STATUS_WATCH_H
