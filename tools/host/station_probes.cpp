#include "station_probes.h"

#include <algorithm>

namespace host {

StationProbes::StationProbes(double longestPauseSeconds)
    : longest_(longestPauseSeconds) {}

StationProbes::Verdict StationProbes::Decide(int station, double now) {
  const auto found = stations_.find(station);
  if (found == stations_.end() || !found->second.probing) return Verdict::kAsk;
  State& s = found->second;
  if (now < s.nextProbe) return Verdict::kSkip;
  // Due: the next one a pause later, unless an answer ends the probing.
  s.nextProbe = now + s.pause;
  return Verdict::kProbe;
}

void StationProbes::Answered(int station) { stations_.erase(station); }

void StationProbes::Silent(int station, bool settled, double now) {
  if (longest_ <= 0 || !settled) return;
  State& s = stations_[station];
  if (s.probing) {
    // A probe left unanswered: the pause doubles, from now on.
    s.pause = std::min(2 * s.pause, longest_);
    s.nextProbe = now + s.pause;
    return;
  }
  if (++s.silentReads < kSilentReads) return;
  s.probing = true;
  s.pause = std::min(kFirstPauseSeconds, longest_);
  s.nextProbe = now + s.pause;
}

bool StationProbes::probing(int station) const {
  const auto found = stations_.find(station);
  return found != stations_.end() && found->second.probing;
}

std::string StationProbes::Reason(int station) {
  return "no answer: station " + std::to_string(station) +
         " is probed until it answers";
}

}  // namespace host
