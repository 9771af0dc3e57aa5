/*
 * Tells this gateway's own "online" messages from another client's by counting those sent against
 * those that come back. Published counts up, Heard counts down and judges an "online" left over at
 * once, while any other live payload is parked until Due finds its delay over. Both ways end in
 * Judge, which decides on the answer and the warning.
 */
#include "status_watch.h"

namespace gateway {

void StatusWatch::Reset() {
  ownEchoes_ = 0;
  offlineHeardAt_ = -1;
}

// onlineSince_ keeps the first time and survives Reset, so a reconnect does not make this gateway
// a newcomer again.
void StatusWatch::Published(double now) {
  ++ownEchoes_;
  if (onlineSince_ < 0) onlineSince_ = now;
}

StatusWatch::Verdict StatusWatch::Heard(const std::string& payload,
                                        bool retained, double now) {
  if (retained) return Verdict();
  if (payload == "online") {
    // With one sent, the first "online" back takes the count to 0 and a second is judged as
    // another's.
    if (ownEchoes_ > 0) {
      --ownEchoes_;
      return Verdict();
    }
    return Judge(payload, now);
  }
  // A repeat replaces the payload but does not put off the judgement.
  if (offlineHeardAt_ < 0) offlineHeardAt_ = now;
  offlinePayload_ = payload.substr(0, 32);
  return Verdict();
}

StatusWatch::Verdict StatusWatch::Due(double now) {
  if (offlineHeardAt_ < 0 || now - offlineHeardAt_ < kOfflineJudgedAfterSeconds)
    return Verdict();
  // Cleared first, so that one "offline" is judged only once.
  offlineHeardAt_ = -1;
  return Judge(offlinePayload_, now);
}

StatusWatch::Verdict StatusWatch::Judge(const std::string& payload,
                                        double now) {
  Verdict v;
  ++heard_;
  const bool online = payload == "online";
  if (!online) {
    v.answer = true;
  } else if (onlineSince_ >= 0 && now - onlineSince_ >= kSettledSeconds &&
             now - answeredAt_ >= kAnswerEverySeconds) {
    v.answer = true;
    answeredAt_ = now;
  }
  // Each kind has its own warning interval, and the early return still carries the answer decided
  // above.
  double& warnedAt = warnedAt_[online ? 1 : 0];
  if (now - warnedAt < kWarnEverySeconds) return v;
  warnedAt = now;
  v.warning =
      "another client published '" + payload + "' on " + topic_ +
      (online ? ": another gateway runs with this prefix, and the two "
                "overwrite each other's values"
              : " while this gateway runs (another gateway with this "
                "prefix stopped or was lost); 'online' published "
                "again") +
      (heard_ > 1 ? " (" + std::to_string(heard_) + " such messages)" : "");
  return v;
}

}  // namespace gateway
