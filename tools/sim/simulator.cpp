/*
 * Plays the stations of a line: request frames go through Handle, operator commands through Apply,
 * and both work on the same stations, off list and fault rules. Handle parses and counts a frame,
 * lets Silence rule out those that get no answer, asks the fault rules for a decision, and has
 * Serve build the answer before a fault reshapes it. The public calls Handle, Apply and
 * StationNumbers take the mutex; the private helpers count on it being held and must not take it
 * again.
 */
#include "simulator.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

using instrument::Bytes;
using instrument::FrameType;
using instrument::Request;

// Depends only on the user seed and the number, so a station added later by command gets the same
// seed as one present from the start. Station 0 uses stream 100, station 255 stream 355.
std::uint64_t StationSeed(std::uint64_t seed, int number) {
  return StreamSeed(seed, 100 + std::uint64_t(number));
}

bool Contains(const std::vector<int>& list, int n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

// Seven digits: as many as a single holds, and more than a field shows.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

std::string NoStation(int number) {
  return "error: no station " + std::to_string(number) + " (station " +
         std::to_string(number) + " on adds it)";
}

}  // namespace

// Accepts leading spaces, then digits with at most one point, in exactly five characters. " 12.5"
// passes; "-12.5", "12.5 " and five spaces do not.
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
    : belowZero_(config.belowZero),
      movingRegisters_(config.movingRegisters),
      seed_(config.seed),
      timing_(config.timing),
      faults_(config.seed, config.faults) {
  // A number listed twice yields one station, as emplace leaves an existing entry alone.
  for (int n : config.stations)
    stations_.emplace(n, Station(n, StationSeed(seed_, n),
                                 Contains(belowZero_, n), movingRegisters_));
}

// Also finds stations that are switched off, so commands can still read and set them; callers that
// care look in off_ themselves.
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
  // Counted on top of the frame's type, so a bad poll raises both counters.
  if (!r.checkOk) ++totals_.badCheck;
}

// Why a request gets no answer (counting a stranger's); empty when it gets
// one. A write frame is
// always answered by its station: with NAK when it cannot be taken.
std::string Simulator::Silence(const Request& r) {
  if (r.type == FrameType::kNone) return "no request frame";
  if (r.station < 0) return "bad station digits";
  // Changes a total, so Silence must run just once for a request.
  if (!Find(r.station)) {
    ++totals_.otherStation;
    return "station not here";
  }
  if (off_.count(r.station)) return "station off";
  if (r.type == FrameType::kPoll && r.parameter < 0) return "unknown parameter";
  // A write with a bad check passes, because Serve answers it with NAK.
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
      // SetParameter comes last in the chain, so a frame that fails an earlier test never reaches
      // the station. Its own refusal gives NAK as well.
      const bool taken =
          r.checkOk && r.parameter >= 0 && ValidValueText(r.valueText) &&
          station.SetParameter(r.parameter,
                               instrument::ParseValueField(r.valueText));
      return Bytes(1, taken ? instrument::kAck : instrument::kNak);
    }
    case FrameType::kBinaryRead: {
      Bytes data;
      // Two units of count make one four-byte register, and the address rises by one for each: a
      // count of 4 from start 10 reads registers 10 and 11. An odd count is rounded down.
      for (int i = 0; i < r.count / 2; ++i)
        data += station.Register(r.area, r.start + std::uint32_t(i));
      return instrument::BinaryReadAnswer(r, data);
    }
    case FrameType::kBinaryWrite:
      // Registers that the payload does not fully cover are skipped: a count of 6 with 10 bytes
      // writes two registers, as the third needs 12.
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

// The next answering station after the addressed one, round the list;
// with no other, a station of the line that is not simulated otherwise.
Station& Simulator::WrongStation(int addressed) {
  // Needs the stations in rising order. With 1, 3 and 7 answering, a request to 3 is answered by 7
  // and one to 7 by 1, the first kept here for the wrap.
  Station* first = nullptr;
  for (auto& [number, station] : stations_) {
    if (number == addressed || off_.count(number)) continue;
    if (number > addressed) return station;
    if (!first) first = &station;
  }
  if (first) return *first;
  // Wraps at 100, so 99 leads to 0. The station is kept in strangers_, so later wrong answers from
  // that number continue with the same one.
  const int number = (addressed + 1) % 100;
  auto it = strangers_.find(number);
  if (it == strangers_.end())
    it = strangers_.emplace(number, Station(number, StationSeed(seed_, number)))
             .first;
  return it->second;
}

Reply Simulator::Handle(const Bytes& frame, double t) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Reply reply;
  reply.number = ++requests_;
  reply.request = instrument::ParseRequest(frame);
  const Request& r = reply.request;
  Count(r);
  reply.silence = Silence(r);
  if (!reply.silence.empty()) return reply;
  // Decided only for requests that would be answered, so silent ones do not touch the fault rules.
  const std::optional<FaultKind> fault = faults_.Decide(r.station);
  Station* station = Find(r.station);
  // A copy, so that the reply and the fault event still name the station addressed while the
  // answer is built for the one that replies.
  Request asked = r;
  if (fault == FaultKind::kWrong) {
    station = &WrongStation(r.station);
    asked.station = station->Number();
  }
  // Time moves for a station only when it serves a request; Apply does not advance it.
  station->AdvanceTo(t);
  // The request takes effect before a fault touches the answer: a write whose answer is dropped
  // has still been made, and a wrong-station write lands in the station that replies.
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
  // Without a fault there is one piece, so an empty list means that fault holds a value and may be
  // read.
  if (reply.pieces.empty())
    reply.silence = std::string("fault ") + FaultName(*fault);
  else
    ++totals_.answers;
  return reply;
}

std::vector<int> Simulator::StationNumbers() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> numbers;
  for (const auto& entry : stations_) numbers.push_back(entry.first);
  return numbers;
}

// The mutex is held for the whole command, so no request sees a list of stations half switched.
std::string Simulator::Apply(const Command& c) {
  const std::lock_guard<std::mutex> lock(mutex_);
  switch (c.kind) {
    case Command::kSet:
      return Set(c);
    case Command::kGet:
      return Get(c.target);
    case Command::kStation:
      return Switch(c);
    case Command::kFault:
      return Fault(c);
    case Command::kStations:
    case Command::kFaults:
      return List(c.kind);
    case Command::kHelp:
      break;
  }
  return std::string("ok ") + kCommandSummary;
}

// The reply tells what the station holds now: a written value may have
// been clamped.
std::string Simulator::Set(const Command& c) {
  Station* station = Find(c.target.station);
  if (!station) return NoStation(c.target.station);
  // A parameter of 0 or more selects a parameter, a negative one the register given by area and
  // address.
  if (c.target.parameter >= 0)
    station->SetParameter(c.target.parameter, c.value);
  else
    station->SetRegister(c.target.area, c.target.address,
                         c.raw.empty() ? SingleBytes(float(c.value)) : c.raw);
  return Get(c.target);
}

// A parameter as its number; a register as the single its bytes hold and
// the bytes.
std::string Simulator::Get(const Target& target) {
  const Station* station = Find(target.station);
  if (!station) return NoStation(target.station);
  if (target.parameter >= 0)
    return "ok " + Number(station->Parameter(target.parameter));
  const Bytes bytes = station->Register(target.area, target.address);
  return "ok " + Number(SingleValue(bytes)) + " " + Hex(bytes);
}

// Every station of the list is checked before any is switched.
std::string Simulator::Switch(const Command& c) {
  // Switching on is exempt because it creates missing stations. For the others, holding 1 and 9
  // with no station 9 returns the error and leaves 1 running.
  if (c.change != StationSwitch::kOn)
    for (int n : c.stations)
      if (!Find(n)) return NoStation(n);
  for (int n : c.stations) {
    if (c.change == StationSwitch::kOn && !Find(n))
      stations_.emplace(n, Station(n, StationSeed(seed_, n),
                                   Contains(belowZero_, n), movingRegisters_));
    // A station that was off comes back as the same object, since off only puts its number in
    // off_.
    if (c.change == StationSwitch::kOn) off_.erase(n);
    if (c.change == StationSwitch::kOff) off_.insert(n);
    if (c.change == StationSwitch::kHold || c.change == StationSwitch::kRun)
      Find(n)->Hold(c.change == StationSwitch::kHold);
  }
  return "ok";
}

std::string Simulator::Fault(const Command& c) {
  if (!c.rule)
    return "ok " + std::to_string(faults_.Remove(c.faultStation)) + " off";
  faults_.Add(*c.rule);
  return "ok " + RuleText(*c.rule);
}

// "ok 1 2:off 3:hold", or the rules in the order they are tried.
std::string Simulator::List(Command::Kind kind) {
  std::string text = "ok";
  if (kind == Command::kFaults) {
    for (const FaultRule& rule : faults_.rules()) text += " " + RuleText(rule);
    return text;
  }
  for (const auto& [number, station] : stations_) {
    // Off and hold are independent, so a station can show as 3:off:hold.
    text += " " + std::to_string(number);
    if (off_.count(number)) text += ":off";
    if (station.Held()) text += ":hold";
  }
  return text;
}

}  // namespace sim
