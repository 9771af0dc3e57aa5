/*
 * Builds the simulator's report text by joining strings. The small helpers return a bare
 * "name":value pair, and their callers place the commas and braces around it. FaultLine and
 * SummaryLine each return one complete JSON object without a newline, which Session::Report adds
 * when it writes a fault line.
 */
#include "sim/report.h"

#include <cstdio>

namespace sim {

std::string Hex(const instrument::Bytes& bytes) {
  std::string text;
  char two[4];
  // Unsigned, so that a byte above 7F is not sign-extended: FF as a negative char would print as
  // FFFFFFFF, cut to fit the buffer.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", c);
    if (!text.empty()) text += ' ';
    text += two;
  }
  return text;
}

const char* FrameTypeName(instrument::FrameType type) {
  switch (type) {
    case instrument::FrameType::kPoll:
      return "poll";
    case instrument::FrameType::kWrite:
      return "write";
    case instrument::FrameType::kBinaryRead:
      return "binary_read";
    case instrument::FrameType::kBinaryWrite:
      return "binary_write";
    case instrument::FrameType::kNone:
      break;
  }
  return "none";
}

namespace {

std::string Member(const char* name, std::uint64_t value) {
  return std::string("\"") + name + "\":" + std::to_string(value);
}

// Separate from the 64-bit overload so that a negative int keeps its sign; converted to unsigned,
// -1 would print as 18446744073709551615.
std::string Member(const char* name, int value) {
  return std::string("\"") + name + "\":" + std::to_string(value);
}

// The text goes in unescaped, so it must hold no quote, backslash or control character. Hex dumps
// and fixed names meet that.
std::string TextMember(const char* name, const std::string& text) {
  return std::string("\"") + name + "\":\"" + text + "\"";
}

// The members of the details that the fault's kind uses.
std::string DetailMembers(FaultKind kind, const FaultDetails& d) {
  // Each non-empty result starts with its own comma, so FaultLine can append it straight after the
  // fault's name, and a drop adds nothing.
  switch (kind) {
    case FaultKind::kCorrupt:
      return "," + Member("byte", d.byte) + "," +
             TextMember("from", Hex(d.from)) + "," +
             TextMember("to", Hex(d.to));
    case FaultKind::kShort:
      return "," + Member("kept", d.kept) + "," + Member("of", d.of);
    // Pieces of 3 and 5 bytes with a gap of 40 give ,"pieces":[3,5],"gap_ms":40.
    case FaultKind::kSplit: {
      std::string sizes;
      for (int size : d.pieces)
        sizes += (sizes.empty() ? "" : ",") + std::to_string(size);
      return ",\"pieces\":[" + sizes + "]," + Member("gap_ms", d.gapMs);
    }
    case FaultKind::kLate:
      return "," + Member("delay_ms", d.delayMs);
    case FaultKind::kJunk:
      return "," + TextMember("junk", Hex(d.junk));
    case FaultKind::kWrong:
      return "," + Member("as_station", d.asStation);
    case FaultKind::kDrop:
      break;
  }
  return "";
}

}  // namespace

std::string FaultLine(const FaultEvent& e) {
  return "{" + Member("request", e.request) + "," +
         Member("station", e.station) + "," +
         TextMember("type", FrameTypeName(e.type)) + "," +
         TextMember("fault", FaultName(e.kind)) +
         DetailMembers(e.kind, e.details) + "}";
}

std::string SummaryLine(const Totals& t) {
  std::string faults;
  // Kinds with a zero count are listed too. The index is the enumerator's value, the same one
  // Simulator::Handle counts under.
  for (int k = 0; k < kFaultKindCount; ++k) {
    if (k > 0) faults += ",";
    faults += Member(FaultName(FaultKind(k)), t.faults[std::size_t(k)]);
  }
  return "{\"summary\":{\"requests\":{" + Member("poll", t.polls) + "," +
         Member("write", t.writes) + "," +
         Member("binary_read", t.binaryReads) + "," +
         Member("binary_write", t.binaryWrites) + "," +
         Member("bad_check", t.badCheck) + "," +
         Member("other_station", t.otherStation) + "}," +
         Member("answers", t.answers) + "," +
         Member("unsent_answers", t.unsentAnswers) + "," +
         Member("noise_bytes", t.noiseBytes) + ",\"faults\":{" + faults + "}}}";
}

}  // namespace sim
