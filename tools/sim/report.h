// Text the simulator writes about what it does: hex dumps, one JSON line
// per injected fault and the summary at exit.
#ifndef ZUMIK_SIM_REPORT_H
#define ZUMIK_SIM_REPORT_H

#include <array>
#include <cstdint>
#include <string>

#include "faults.h"
#include "instrument.h"

namespace sim {

// "04 30 30 31 31 50 56 05".
std::string Hex(const instrument::Bytes& bytes);

// The name of a frame type as the reports use it ("poll", "binary_read").
const char* FrameTypeName(instrument::FrameType type);

struct FaultEvent {
  std::uint64_t request = 0;  // number of the request, from 1
  int station = 0;
  instrument::FrameType type = instrument::FrameType::kNone;
  FaultKind kind = FaultKind::kDrop;
  FaultDetails details;  // the members its kind uses
};

// {"request":12,"station":2,"type":"poll","fault":"late","delay_ms":1000}
std::string FaultLine(const FaultEvent& event);

struct Totals {
  std::uint64_t polls = 0;
  std::uint64_t writes = 0;
  std::uint64_t binaryReads = 0;
  std::uint64_t binaryWrites = 0;
  std::uint64_t badCheck = 0;      // of those, with a bad check
  std::uint64_t otherStation = 0;  // of those, for a station not here
  std::uint64_t answers = 0;
  std::uint64_t unsentAnswers = 0;  // of those, dropped: the host did not read
  std::uint64_t noiseBytes = 0;
  std::array<std::uint64_t, kFaultKindCount> faults{};
};

// {"summary":{"requests":{...},"answers":N,"unsent_answers":N,"noise_bytes":N,"faults":{...}}}
std::string SummaryLine(const Totals& totals);

}  // namespace sim

#endif  // ZUMIK_SIM_REPORT_H
