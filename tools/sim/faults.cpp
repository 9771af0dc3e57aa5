/*
 * Parses fault rules from text, decides for each answered request which fault applies, and
 * reshapes the answer's bytes accordingly. ParseFaultRule yields rules for a FaultInjector; Decide
 * picks a kind from them, and ShapeAnswer turns that kind and the answer into timed pieces, with
 * details for the log. The injector keeps its rules, their counts and their random streams in
 * three vectors that share one index. Its streams derive from one seed, so the number and order of
 * draws must stay fixed for a run to repeat.
 */
#include "faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

using instrument::Bytes;

// Indexed by the value of FaultKind, so the order must follow the enum; FaultByName casts the
// index straight back to a kind.
const char* const kNames[kFaultKindCount] = {
    "corrupt", "drop", "short", "split", "late", "junk", "wrong"};

// A whole decimal number in [low, high], nothing else in the text.
bool ParseInt(const std::string& text, long low, long high, long* out) {
  // Empty text needs its own test: strtol would return 0 with end at the terminator, which passes
  // as station 0.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool ParseRate(const std::string& text, double* out) {
  if (text.empty() || text[0] == ' ') return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The range test is negated so that NaN, which strtod can return, fails it too.
  if (*end != '\0' || !(v >= 0 && v <= 1)) return false;
  *out = v;
  return true;
}

std::optional<FaultRule> Fail(std::string* error, const std::string& why) {
  *error = why;
  return std::nullopt;
}

}  // namespace

const char* FaultName(FaultKind kind) { return kNames[int(kind)]; }

std::optional<FaultKind> FaultByName(const std::string& name) {
  for (int k = 0; k < kFaultKindCount; ++k)
    if (name == kNames[k]) return FaultKind(k);
  return std::nullopt;
}

std::optional<FaultRule> ParseFaultRule(const std::string& text,
                                        std::string* error) {
  FaultRule rule;
  std::string body = text;
  // The station comes off first, so that the rate or count parser sees only its own text.
  // "late=0.1@2" gives station 2, then body "late=0.1", kind late and rate 0.1. A trailing "@"
  // leaves an empty number, which ParseInt refuses.
  const std::size_t at = body.find('@');
  if (at != std::string::npos) {
    long station = 0;
    if (!ParseInt(body.substr(at + 1), 0, 255, &station))
      return Fail(error, "bad station in fault '" + text + "'");
    rule.station = int(station);
    body.resize(at);
  }
  const std::size_t eq = body.find('=');
  if (eq == std::string::npos)
    return Fail(error, "fault '" + text + "' needs KIND=RATE or KIND=every:N");
  const auto kind = FaultByName(body.substr(0, eq));
  if (!kind) return Fail(error, "unknown fault kind in '" + text + "'");
  rule.kind = *kind;
  const std::string when = body.substr(eq + 1);
  if (when.rfind("every:", 0) == 0) {
    long n = 0;
    if (!ParseInt(when.substr(6), 1, 1000000000, &n))
      return Fail(error, "bad count in fault '" + text + "'");
    rule.every = int(n);
  } else if (!ParseRate(when, &rule.rate)) {
    return Fail(error, "rate in fault '" + text + "' must lie in 0..1");
  }
  return rule;
}

FaultInjector::FaultInjector(std::uint64_t seed, std::vector<FaultRule> rules)
    : details_(StreamSeed(seed, 0)), seed_(seed) {
  for (const FaultRule& rule : rules) Add(rule);
}

void FaultInjector::Add(const FaultRule& rule) {
  rules_.push_back(rule);
  seen_.push_back(0);
  // Stream 0 belongs to details_, so rules start at 1. Remove does not lower streams_: after rules
  // on streams 1 and 2 are taken off, the next one gets 3 and does not replay an old sequence.
  draws_.emplace_back(StreamSeed(seed_, 1 + streams_++));
}

int FaultInjector::Remove(int station) {
  int removed = 0;
  // Runs backwards so that an erase shifts only entries already visited. All three vectors lose
  // the same index, or Decide would pair rules with the wrong counts.
  for (std::size_t i = rules_.size(); i-- > 0;) {
    if (station >= 0 && rules_[i].station != station) continue;
    rules_.erase(rules_.begin() + std::ptrdiff_t(i));
    seen_.erase(seen_.begin() + std::ptrdiff_t(i));
    draws_.erase(draws_.begin() + std::ptrdiff_t(i));
    ++removed;
  }
  return removed;
}

std::optional<FaultKind> FaultInjector::Decide(int station) {
  std::optional<FaultKind> chosen;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    if (rule.station >= 0 && rule.station != station) continue;
    bool fires;
    if (rule.every > 0)
      fires = ++seen_[i] % std::uint64_t(rule.every) == 0;
    else
      fires = draws_[i].Unit() < rule.rate;
    // The loop goes on after a hit, because later rules must still count or draw for this request.
    // With every:3, a rule fires on its 3rd, 6th and 9th request even when an earlier rule wins.
    if (fires && !chosen) chosen = rule.kind;
  }
  return chosen;
}

namespace {

ShapedAnswer Corrupt(const Bytes& answer, Random& random) {
  Bytes bytes = answer;
  // Byte 0 of a multi-byte answer is outside every block check.
  const int at =
      bytes.size() > 1 ? random.Between(1, int(bytes.size()) - 1) : 0;
  ShapedAnswer shaped;
  shaped.details.byte = at;
  shaped.details.from = Bytes(1, bytes[std::size_t(at)]);
  // XOR with a nonzero mask always changes the byte: 0x41 with mask 0x03 becomes 0x42.
  bytes[std::size_t(at)] =
      char(bytes[std::size_t(at)] ^ random.Between(1, 255));
  shaped.details.to = Bytes(1, bytes[std::size_t(at)]);
  shaped.pieces.push_back({0, bytes});
  return shaped;
}

ShapedAnswer Cut(const Bytes& answer, Random& random) {
  const int kept =
      answer.size() > 1 ? random.Between(1, int(answer.size()) - 1) : 0;
  ShapedAnswer shaped;
  if (kept > 0)
    shaped.pieces.push_back({0, answer.substr(0, std::size_t(kept))});
  shaped.details.kept = kept;
  shaped.details.of = int(answer.size());
  return shaped;
}

ShapedAnswer Split(const Bytes& answer, const Timing& timing, Random& random) {
  const int size = int(answer.size());
  const int count = size < 2 ? 1 : random.Between(2, std::min(4, size));
  ShapedAnswer shaped;
  int from = 0;
  for (int left = count; left > 0; --left) {
    // Each piece leaves at least one byte for every piece still to come, and the last takes the
    // rest. With 5 bytes in 3 pieces the first may take 1 to 3; if it takes 3, the others get 1
    // each.
    const int take =
        left == 1 ? size - from : random.Between(1, size - from - (left - 1));
    shaped.pieces.push_back(
        {from == 0 ? 0 : timing.gapMs,
         answer.substr(std::size_t(from), std::size_t(take))});
    shaped.details.pieces.push_back(take);
    from += take;
  }
  shaped.details.gapMs = timing.gapMs;
  return shaped;
}

ShapedAnswer Junk(const Bytes& answer, Random& random) {
  Bytes junk(std::size_t(random.Between(1, 8)), '\0');
  for (char& c : junk) c = char(random.Between(0, 255));
  ShapedAnswer shaped;
  shaped.pieces = {{0, junk}, {0, answer}};
  shaped.details.junk = junk;
  return shaped;
}

}  // namespace

ShapedAnswer ShapeAnswer(FaultKind kind, const Bytes& answer,
                         const Timing& timing, Random& random) {
  switch (kind) {
    case FaultKind::kCorrupt:
      return Corrupt(answer, random);
    case FaultKind::kDrop:
      return {};
    case FaultKind::kShort:
      return Cut(answer, random);
    case FaultKind::kSplit:
      return Split(answer, timing, random);
    case FaultKind::kLate: {
      ShapedAnswer shaped;
      shaped.pieces.push_back({timing.lateMs, answer});
      shaped.details.delayMs = timing.lateMs;
      return shaped;
    }
    case FaultKind::kJunk:
      return Junk(answer, random);
    // The bytes go out whole and at once here; the caller has to choose the other station.
    case FaultKind::kWrong:
      break;
  }
  ShapedAnswer whole;
  whole.pieces.push_back({0, answer});
  return whole;
}

}  // namespace sim
