// Faults that the simulator puts on the line, chosen by seeded rules so that
// a run can be repeated exactly.
#ifndef ZUMIK_SIM_FAULTS_H
#define ZUMIK_SIM_FAULTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instrument.h"
#include "random.h"

namespace sim {

enum class FaultKind {
  kCorrupt,  // one byte of the answer changed
  kDrop,     // no answer
  kShort,    // the answer cut short
  kSplit,    // the answer in pieces with gaps between them
  kLate,     // the answer after the host has given up on it
  kJunk,     // noise bytes on the line before the answer
  kWrong,    // another station answers
};
constexpr int kFaultKindCount = 7;

const char* FaultName(FaultKind kind);
std::optional<FaultKind> FaultByName(const std::string& name);

// When a rule fires: with a probability per request, or on every N-th
// request it sees. A rule sees the requests that the simulator answers, of
// one station or of all.
struct FaultRule {
  FaultKind kind = FaultKind::kDrop;
  double rate = 0;  // used while every is 0
  int every = 0;
  int station = -1;  // -1: every station
};

// "KIND=RATE", "KIND=every:N", either with "@STATION". On bad text gives
// nothing and sets *error.
std::optional<FaultRule> ParseFaultRule(const std::string& text,
                                        std::string* error);

class FaultInjector {
 public:
  FaultInjector(std::uint64_t seed, std::vector<FaultRule> rules);

  // The fault for the next answered request to station, if any: the first
  // rule that fires. Each rule draws from a stream of its own and counts
  // every request it sees, fired or not, so no rule shifts another's
  // sequence.
  std::optional<FaultKind> Decide(int station);

  // A rule added while running goes last, with a stream of its own that
  // depends only on how many rules came before it: the same commands give
  // the same faults.
  void Add(const FaultRule& rule);
  // Takes off the rules that see only that station; -1: every rule.
  // How many went.
  int Remove(int station);
  const std::vector<FaultRule>& rules() const { return rules_; }

  // Draws for the shape of a fault (which byte, how many pieces, ...).
  Random& Details() { return details_; }

 private:
  std::vector<FaultRule> rules_;
  std::vector<std::uint64_t> seen_;
  std::vector<Random> draws_;
  Random details_;
  std::uint64_t seed_;
  std::uint64_t streams_ = 0;  // rules ever had, each a stream
};

// One stretch of bytes of an answer, sent after a pause.
struct Piece {
  int delayMs = 0;  // after the previous piece, or after the request
  instrument::Bytes bytes;
};

struct Timing {
  int lateMs = 1000;
  int gapMs = 20;
};

// How a fault shaped an answer, for the fault log: the members that the
// fault's kind uses, the others left as they are.
struct FaultDetails {
  int byte = -1;  // corrupt: which byte changed, from what to what
  instrument::Bytes from, to;
  int kept = -1, of = 0;    // short: bytes kept of the answer's
  std::vector<int> pieces;  // split: the sizes of the pieces, gapMs apart
  int gapMs = 0;
  int delayMs = -1;        // late
  instrument::Bytes junk;  // junk: the noise before the answer
  int asStation = -1;      // wrong: the station that answered
};

// An answer with one of the faults applied (not kWrong, which changes who
// answers, not the bytes), and the fault's details.
struct ShapedAnswer {
  std::vector<Piece> pieces;
  FaultDetails details;
};
ShapedAnswer ShapeAnswer(FaultKind kind, const instrument::Bytes& answer,
                         const Timing& timing, Random& random);

}  // namespace sim

#endif  // ZUMIK_SIM_FAULTS_H
