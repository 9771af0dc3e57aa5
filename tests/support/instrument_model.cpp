/*
 * Plays the instruments at the far end of the line. Answer parses a frame, AnswerFrame counts it,
 * reads or changes the stored values and builds the reply, and only then is the fault applied to
 * the finished bytes. A write therefore takes effect even when its answer is spoiled or withheld.
 * Empty bytes stand for silence.
 */
#include "instrument_model.h"

#include <cstring>

using instrument::Bytes;
using instrument::FrameType;

// Reading does not store anything: station 2, index 3 gives 20 + 1.5 = 21.5 until SetParameter is
// called.
double InstrumentModel::Parameter(int station, int index) const {
  auto it = parameters_.find({station, index});
  // A value every parameter starts with, distinct per station and index.
  return it != parameters_.end() ? it->second : station * 10 + index * 0.5;
}

void InstrumentModel::SetParameter(int station, int index, double value) {
  parameters_[{station, index}] = value;
}

// An unset slot reads as four zero bytes, so a block read keeps its full length.
Bytes InstrumentModel::Slot(int station, int area, int address) const {
  auto it = slots_.find(std::make_tuple(station, area, address));
  return it != slots_.end() ? it->second : Bytes(4, '\0');
}

void InstrumentModel::SetSlot(int station, int area, int address,
                              const Bytes& v) {
  // Longer input is cut to 4 bytes; shorter input is stored as it is.
  slots_[std::make_tuple(station, area, address)] = v.substr(0, 4);
}

Bytes InstrumentModel::AnswerFrame(const instrument::Request& r) {
  // Comes before the counters, so frames for an absent station are not counted. Frames that fail
  // the check below are.
  if (!stations.empty() && stations.count(r.station) == 0) return Bytes();
  switch (r.type) {
    case FrameType::kPoll:
      ++polls;
      if (!r.checkOk || r.parameter < 0) return Bytes();
      return instrument::PollAnswer(
          r.parameter,
          instrument::FormatValueField(Parameter(r.station, r.parameter)));
    case FrameType::kWrite:
      ++writes;
      // A bad write is refused with a NAK, whereas a bad poll or binary frame gets silence.
      if (!r.checkOk || r.parameter < 0) return Bytes(1, instrument::kNak);
      SetParameter(r.station, r.parameter,
                   instrument::ParseValueField(r.valueText));
      return Bytes(1, instrument::kAck);
    case FrameType::kBinaryRead: {
      ++binaryReads;
      if (!r.checkOk) return Bytes();
      Bytes data;
      // Each slot takes two units of count: a count of 10 from start 100 reads slots 100 to 104,
      // 20 bytes.
      for (int i = 0; i < r.count / 2; ++i)
        data += Slot(r.station, r.area, int(r.start) + i);
      return instrument::BinaryReadAnswer(r, data);
    }
    case FrameType::kBinaryWrite:
      ++binaryWrites;
      if (!r.checkOk) return Bytes();
      for (int i = 0; i < r.count / 2; ++i)
        if (r.payload.size() >= 4 * size_t(i) + 4)
          SetSlot(r.station, r.area, int(r.start) + i,
                  r.payload.substr(4 * size_t(i), 4));
      return instrument::BinaryWriteAnswer(r);
    case FrameType::kNone:
      break;
  }
  return Bytes();
}

QByteArray InstrumentModel::Answer(const QByteArray& frame, Fault fault) {
  const Bytes answer = AnswerFrame(
      instrument::ParseRequest(Bytes(frame.constData(), size_t(frame.size()))));
  QByteArray out(answer.data(), int(answer.size()));
  // Silence stays silence under kCorrupt and kShort, but kLong turns it into a single byte. For
  // kCorrupt, a 9-byte answer has byte 4 changed and keeps its length.
  switch (fault) {
    case Fault::kNone:
      break;
    case Fault::kCorrupt:
      // A byte the block check covers; position 0 is never covered.
      if (out.size() > 1)
        out[out.size() / 2] = char(out[out.size() / 2] ^ 0x10);
      else if (!out.isEmpty())
        out[0] = char(out[0] ^ 0x10);
      break;
    case Fault::kNoAnswer:
      out.clear();
      break;
    case Fault::kShort:
      out.chop(1);
      break;
    case Fault::kLong:
      out.append('\x7F');
      break;
  }
  return out;
}

QByteArray SingleBytes(float value) {
  unsigned char b[4];
  // Copies the machine's own byte order, so 1.0f gives 00 00 80 3F on a little-endian host.
  std::memcpy(b, &value, 4);
  return QByteArray(reinterpret_cast<const char*>(b), 4);
}

QByteArray PollAnswerBytes(int start, const char* field) {
  const Bytes a = instrument::PollAnswer(start, field);
  return QByteArray(a.data(), int(a.size()));
}
