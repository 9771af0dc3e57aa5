// Stations that have stopped answering, asked on a slower schedule than
// the rest. A read of a silent station costs the line its timeout, the
// guard after it and every repeat: one absent station would stretch every
// pass of the healthy ones. A station whose reads got no byte back twice
// in a row is probed instead: one frame, without repeats, after a pause
// that doubles with every probe it leaves unanswered, up to the longest
// pause; its other reads are settled as failed without going on the line.
// Any byte back from it puts it on every pass again.
#ifndef ZUMIK_TOOLS_HOST_STATION_PROBES_H
#define ZUMIK_TOOLS_HOST_STATION_PROBES_H

#include <map>
#include <string>

namespace host {

class StationProbes {
 public:
  // Silent reads in a row that make a station one to probe.
  static constexpr int kSilentReads = 2;
  // The pause before the first probe; it doubles up to the longest.
  static constexpr double kFirstPauseSeconds = 1.0;

  // longestPauseSeconds 0: no station is ever probed, every read goes out.
  explicit StationProbes(double longestPauseSeconds);

  // What to do with a read of the station that is about to go out.
  enum class Verdict {
    kAsk,    // the station answers: as usual
    kProbe,  // the probe that is due: one frame, no repeats
    kSkip,   // not due: settle it failed without sending it
  };
  // A kProbe counts as sent: the next probe is due a pause later.
  Verdict Decide(int station, double now);

  // What an exchange with the station brought: any byte back (also a bad
  // answer, or one after the timeout) is an answer; settled tells that it
  // failed for good, after its repeats, without one.
  void Answered(int station);
  void Silent(int station, bool settled, double now);

  bool probing(int station) const;
  // The reason a read of a station being probed failed; the same for every
  // such read, so that a published reason does not change with each.
  static std::string Reason(int station);

 private:
  struct State {
    int silentReads = 0;
    bool probing = false;
    double pause = 0;
    double nextProbe = 0;
  };
  double longest_;
  std::map<int, State> stations_;
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_STATION_PROBES_H
