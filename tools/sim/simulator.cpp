#include "simulator.h"

#include <algorithm>

namespace sim {

namespace {

using instrument::Bytes;
using instrument::FrameType;
using instrument::Request;

std::uint64_t StationSeed(std::uint64_t seed, int number) {
  return StreamSeed(seed, 100 + std::uint64_t(number));
}

}  // namespace

bool ValidValueText(const Bytes& text) {
  if (text.size() != 5) return false;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int digits = 0, points = 0;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      ++digits;
    else if (text[i] == '.')
      ++points;
    else
      return false;
  }
  return digits > 0 && points <= 1;
}

Simulator::Simulator(const SimConfig& config)
    : seed_(config.seed),
      timing_(config.timing),
      faults_(config.seed, config.faults) {
  for (int n : config.stations) {
    const bool belowZero =
        std::find(config.belowZero.begin(), config.belowZero.end(), n) !=
        config.belowZero.end();
    stations_.emplace(n, Station(n, StationSeed(seed_, n), belowZero));
  }
}

Station* Simulator::Find(int number) {
  auto it = stations_.find(number);
  return it != stations_.end() ? &it->second : nullptr;
}

void Simulator::Count(const Request& r) {
  switch (r.type) {
    case FrameType::kPoll:
      ++totals_.polls;
      break;
    case FrameType::kWrite:
      ++totals_.writes;
      break;
    case FrameType::kBinaryRead:
      ++totals_.binaryReads;
      break;
    case FrameType::kBinaryWrite:
      ++totals_.binaryWrites;
      break;
    case FrameType::kNone:
      break;
  }
  if (!r.checkOk) ++totals_.badCheck;
}

// Why a request gets no answer (counting a stranger's); empty when it gets
// one. A write frame is
// always answered by its station: with NAK when it cannot be taken.
std::string Simulator::Silence(const Request& r) {
  if (r.type == FrameType::kNone) return "no request frame";
  if (r.station < 0) return "bad station digits";
  if (!Find(r.station)) {
    ++totals_.otherStation;
    return "station not here";
  }
  if (r.type == FrameType::kPoll && r.parameter < 0) return "unknown parameter";
  if (r.type != FrameType::kWrite && !r.checkOk) return "bad checksum";
  return "";
}

Bytes Simulator::Serve(Station& station, const Request& r) {
  switch (r.type) {
    case FrameType::kPoll:
      return instrument::PollAnswer(
          r.parameter,
          instrument::FormatValueField(station.Parameter(r.parameter)));
    case FrameType::kWrite: {
      const bool taken =
          r.checkOk && r.parameter >= 0 && ValidValueText(r.valueText) &&
          station.SetParameter(r.parameter,
                               instrument::ParseValueField(r.valueText));
      return Bytes(1, taken ? instrument::kAck : instrument::kNak);
    }
    case FrameType::kBinaryRead: {
      Bytes data;
      for (int i = 0; i < r.count / 2; ++i)
        data += station.Register(r.area, r.start + std::uint32_t(i));
      return instrument::BinaryReadAnswer(r, data);
    }
    case FrameType::kBinaryWrite:
      for (int i = 0; i < r.count / 2; ++i)
        if (r.payload.size() >= 4 * std::size_t(i) + 4)
          station.SetRegister(r.area, r.start + std::uint32_t(i),
                              r.payload.substr(4 * std::size_t(i), 4));
      return instrument::BinaryWriteAnswer(r);
    case FrameType::kNone:
      break;
  }
  return Bytes();
}

// The next configured station after the addressed one; with only one
// configured, a station of the line that is not simulated otherwise.
Station& Simulator::WrongStation(int addressed) {
  if (stations_.size() > 1) {
    auto it = stations_.upper_bound(addressed);
    return it != stations_.end() ? it->second : stations_.begin()->second;
  }
  const int number = (addressed + 1) % 100;
  auto it = strangers_.find(number);
  if (it == strangers_.end())
    it = strangers_.emplace(number, Station(number, StationSeed(seed_, number)))
             .first;
  return it->second;
}

Reply Simulator::Handle(const Bytes& frame, double t) {
  Reply reply;
  reply.number = ++requests_;
  reply.request = instrument::ParseRequest(frame);
  const Request& r = reply.request;
  Count(r);
  reply.silence = Silence(r);
  if (!reply.silence.empty()) return reply;
  const std::optional<FaultKind> fault = faults_.Decide(r.station);
  Station* station = Find(r.station);
  Request asked = r;
  if (fault == FaultKind::kWrong) {
    station = &WrongStation(r.station);
    asked.station = station->Number();
  }
  station->AdvanceTo(t);
  const Bytes answer = Serve(*station, asked);
  if (!fault) {
    reply.pieces.push_back({0, answer});
  } else {
    FaultEvent event{reply.number, r.station, r.type, *fault, FaultDetails()};
    if (*fault == FaultKind::kWrong) {
      reply.pieces.push_back({0, answer});
      event.details.asStation = station->Number();
    } else {
      ShapedAnswer shaped =
          ShapeAnswer(*fault, answer, timing_, faults_.Details());
      reply.pieces = std::move(shaped.pieces);
      event.details = std::move(shaped.details);
    }
    ++totals_.faults[std::size_t(*fault)];
    reply.fault = event;
  }
  if (reply.pieces.empty())
    reply.silence = std::string("fault ") + FaultName(*fault);
  else
    ++totals_.answers;
  return reply;
}

}  // namespace sim
