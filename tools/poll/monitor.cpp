/*
 * Splits a stream of line bytes into request frames, answers and noise, and puts a text to each.
 * Feed appends the bytes with their arrival time and Split cuts frames off the front; an answer
 * carries no description of itself, so it is sized and read by the last request taken. Bytes that
 * fit neither shape gather as noise and go out before the next frame, which keeps the queue in
 * line order. Next hands the frames out, and Idle must be called on a quiet line to release a
 * frame that stays incomplete.
 */
#include "monitor.h"

#include <cstdio>

#include "values.h"

namespace zpoll {

namespace {

using host::FormatSingle;
using host::FormatSingles;
using host::HexBytes;
using instrument::FrameType;
using instrument::Request;

// Plain char may be signed: without the cast a length byte of 0x90 would turn into a huge size_t.
unsigned char At(const std::string& b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}

// The size of the request frame the bytes start with: an ASCII poll or
// write (EOT first), or a binary frame (its length first).
std::size_t RequestSize(const std::string& b, bool* partial) {
  *partial = false;
  if (b.empty()) return 0;
  std::size_t size;
  if (At(b, 0) == instrument::kEot) {
    // Byte 5 tells a write from a poll, so the size is unknown until six bytes are there. In 04 30
    // 30 31 31 50 it is 50, not STX, so this is a poll.
    if (b.size() < 6) return *partial = true, 0;
    size = b[5] == instrument::kStx ? instrument::kWriteFrameSize
                                    : instrument::kPollFrameSize;
  } else {
    size = At(b, 0);
    if (size < instrument::kBinaryMinFrameSize) return 0;
    // Turns down a false length byte at the third byte instead of waiting for up to 255 bytes that
    // may never come.
    if (b.size() >= 3 && At(b, 2) > 1) return 0;
  }
  if (b.size() < size) return *partial = true, 0;
  const Request r = instrument::ParseRequest(b.substr(0, size));
  // A frame with a bad check counts as no request at all, so Split moves its first byte to the
  // noise and tries again one byte further on.
  return r.type != FrameType::kNone && r.checkOk ? size : 0;
}

std::string RequestText(const Request& r, const std::string& frame) {
  switch (r.type) {
    case FrameType::kPoll:
      return "poll " + RequestLabel(r);
    case FrameType::kBinaryRead:
      return "read " + RequestLabel(r);
    case FrameType::kWrite:
    case FrameType::kBinaryWrite:
      return "write " + RequestLabel(r) + "=" +
             FormatSingles(host::WrittenValues(frame));
    case FrameType::kNone:
      break;
  }
  return "";
}

}  // namespace

std::string RequestLabel(const Request& r) {
  const std::string station = std::to_string(r.station);
  if (r.type == FrameType::kPoll || r.type == FrameType::kWrite)
    return station + ":" + instrument::ParameterName(r.parameter);
  return station + ":" + std::to_string(r.area) + ":" +
         std::to_string(r.start) + ":" + std::to_string(r.count);
}

// What an answer says, for the request it answers.
std::string AnswerText(const Request& r, const std::string& b) {
  // Needs a whole answer of the size AnswerAt works out, since the offsets below are not checked
  // against the length. A bad check is named in the text but the value is still shown.
  const std::string label = RequestLabel(r);
  switch (r.type) {
    case FrameType::kPoll: {
      const bool ok = instrument::XorOf(b, 1, 9) == At(b, 9);
      const double value = instrument::ParseValueField(b.substr(3, 5));
      return label + " " + FormatSingle(float(value)) +
             (ok ? "" : " (bad block check)");
    }
    case FrameType::kBinaryRead: {
      const bool ok =
          instrument::XorOf(b, 1, b.size() - 2) == At(b, b.size() - 1);
      // The answer is 2 x count + 5 bytes long, so this leaves the data: for a count of 4, 13 - 5
      // = 8 bytes from offset 3.
      return label + " " + HexBytes(b.substr(3, b.size() - 5)) +
             (ok ? "" : " (bad check)");
    }
    case FrameType::kWrite:
      return label + (b[0] == instrument::kAck ? " ACK" : " NAK");
    case FrameType::kBinaryWrite:
      return label + " ACK";
    case FrameType::kNone:
      break;
  }
  return "";
}

void LineMonitor::Feed(const std::string& bytes, double at) {
  buffer_ += bytes;
  // One time per byte keeps times_ as long as buffer_; every later erase has to cut both alike.
  times_.insert(times_.end(), bytes.size(), at);
  Split(false);
}

void LineMonitor::Idle() {
  Split(true);
  TakeNoise();
}

bool LineMonitor::Next(MonitorFrame* frame) {
  if (ready_.empty()) return false;
  *frame = ready_.front();
  ready_.pop_front();
  return true;
}

LineMonitor::Found LineMonitor::RequestAt() const {
  bool partial = false;
  const std::size_t size = RequestSize(buffer_, &partial);
  if (size > 0) return {Shape::kWhole, size};
  return {partial ? Shape::kPartial : Shape::kNone, 0};
}

// The answer the last request waits for: an ASCII poll's ten bytes, an
// ASCII write's ACK or NAK, a binary read's 2 x count + 5 bytes, a binary
// write's eight.
LineMonitor::Found LineMonitor::AnswerAt() const {
  // answered_ starts out true, so nothing passes for an answer before the first request, and a
  // request gets one answer at most.
  if (answered_ || buffer_.empty()) return {};
  std::size_t size = 0;
  const unsigned char first = At(buffer_, 0);
  switch (last_.type) {
    case FrameType::kPoll:
      if (first != instrument::kStx) return {};
      size = 10;
      break;
    case FrameType::kWrite:
      if (first != instrument::kAck && first != instrument::kNak) return {};
      size = 1;
      break;
    case FrameType::kBinaryRead:
      if (first != instrument::kStx) return {};
      size = 2 * std::size_t(last_.count) + 5;
      break;
    case FrameType::kBinaryWrite:
      if (first != instrument::kAck) return {};
      size = instrument::kBinaryWriteAnswerSize;
      break;
    case FrameType::kNone:
      return {};
  }
  if (buffer_.size() < size) return {Shape::kPartial, 0};
  return {Shape::kWhole, size};
}

// Each turn removes at least one byte or returns. A whole request wins over an answer, and a whole
// answer wins over a request that is still incomplete. With idle set nothing waits, so the buffer
// ends up empty.
void LineMonitor::Split(bool idle) {
  while (!buffer_.empty()) {
    const Found request = RequestAt();
    const Found answer = AnswerAt();
    if (request.shape == Shape::kWhole) {
      Take(MonitorFrame::kRequest, request.size);
    } else if (answer.shape == Shape::kWhole) {
      Take(MonitorFrame::kAnswer, answer.size);
    } else if (!idle && (request.shape == Shape::kPartial ||
                         answer.shape == Shape::kPartial)) {
      return;  // more bytes will tell
    } else {
      if (noise_.bytes.empty()) noise_.at = times_[0];
      noise_.bytes += buffer_[0];
      buffer_.erase(0, 1);
      times_.erase(times_.begin());
    }
  }
}

void LineMonitor::TakeNoise() {
  if (noise_.bytes.empty()) return;
  noise_.kind = MonitorFrame::kNoise;
  noise_.text = "noise";
  ready_.push_back(noise_);
  noise_ = MonitorFrame();
}

// The caller has checked that `size` bytes are in the buffer. A new request replaces one that was
// never answered.
void LineMonitor::Take(MonitorFrame::Kind kind, std::size_t size) {
  TakeNoise();
  MonitorFrame f;
  f.kind = kind;
  f.at = times_[0];
  f.bytes = buffer_.substr(0, size);
  buffer_.erase(0, size);
  times_.erase(times_.begin(), times_.begin() + long(size));
  if (kind == MonitorFrame::kRequest) {
    last_ = instrument::ParseRequest(f.bytes);
    lastAt_ = f.at;
    answered_ = false;
    f.text = RequestText(last_, f.bytes);
  } else {
    answered_ = true;
    char after[48];
    // Runs from the request's first byte to the answer's: 1.000 s and 1.0125 s give "after 12.50
    // ms". Bytes fed in one call share a time and give 0.00.
    std::snprintf(after, sizeof after, "  after %.2f ms",
                  (f.at - lastAt_) * 1000.0);
    f.text = AnswerText(last_, f.bytes) + after;
  }
  ready_.push_back(f);
}

std::string MonitorLine(const MonitorFrame& frame) {
  // Indexed by MonitorFrame::Kind, so the order must follow that enum.
  static const char* const kDirection[] = {">", "<", "?"};
  return host::Timestamp(frame.at) + "  " + kDirection[frame.kind] + "  " +
         frame.text + "  " + HexBytes(frame.bytes);
}

}  // namespace zpoll
