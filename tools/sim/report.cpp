#include "report.h"

#include <cstdio>

namespace sim {

std::string Hex(const instrument::Bytes& bytes) {
  std::string text;
  char two[4];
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

std::string FaultLine(const FaultEvent& e) {
  std::string line = "{\"request\":" + std::to_string(e.request) +
                     ",\"station\":" + std::to_string(e.station) +
                     ",\"type\":\"" + FrameTypeName(e.type) +
                     "\",\"fault\":\"" + FaultName(e.kind) + "\"";
  if (!e.details.empty()) line += "," + e.details;
  return line + "}";
}

namespace {

std::string Member(const char* name, std::uint64_t value) {
  return std::string("\"") + name + "\":" + std::to_string(value);
}

}  // namespace

std::string SummaryLine(const Totals& t) {
  std::string faults;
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
         Member("noise_bytes", t.noiseBytes) + ",\"faults\":{" + faults + "}}}";
}

}  // namespace sim
