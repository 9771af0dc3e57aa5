#include "raw_modes.h"

#include <time.h>

#include <QtCore/QByteArray>
#include <cstdio>

#include "monitor.h"
#include "values.h"

namespace zpoll {

namespace {

// How long one wait for bytes lasts while monitoring: the stop flag and
// the end of -D are looked at in between.
constexpr int kListenMs = 10;

std::string Text(const QByteArray& a) {
  return std::string(a.constData(), std::size_t(a.size()));
}

// The answer's length as the frame's kind states it, for a frame the driver
// has no request for; open (-1) when the frame is of no kind.
int ExpectedLength(const instrument::Request& r) {
  switch (r.type) {
    case instrument::FrameType::kPoll:
      return 10;
    case instrument::FrameType::kWrite:
      return 1;
    case instrument::FrameType::kBinaryRead:
      return 2 * r.count + 5;
    case instrument::FrameType::kBinaryWrite:
      return int(instrument::kBinaryWriteAnswerSize);
    case instrument::FrameType::kNone:
      break;
  }
  return -1;
}

// What the driver says of the answer, as the last line of --send.
std::string Verdict(const ZumikApi& api, const ComFrame* inFlight,
                    const Options& o, const std::string& answer, int* code) {
  const instrument::Request r = instrument::ParseRequest(o.send);
  if (inFlight == nullptr)
    return "verdict: none: the frame is no request the driver builds (a "
           "poll, a write or a binary read or write with a good check)";
  std::string text;
  const std::string own = Text(inFlight->frame);
  if (own != o.send)
    text = "note: the driver's frame for " + RequestLabel(r) + " is " +
           HexBytes(own) + "; the answer is judged as one to it\n";
  QByteArray bytes(answer.data(), int(answer.size()));
  *code = api.DataCom(&bytes, bytes.size())->resultCode;
  text += "verdict: " + std::string(ZumikResultText(*code)) + " (result " +
          std::to_string(*code) + ")";
  const int whole = ExpectedLength(r);
  if (ZumikResultIsAccepted(*code) && int(answer.size()) == whole)
    text += ": " + AnswerText(r, answer);
  return text;
}

}  // namespace

int RunSend(const ZumikApi& api, Line& line, Console& console,
            const Options& o) {
  const instrument::Request r = instrument::ParseRequest(o.send);
  const ComFrame* inFlight = api.ComCommunication();
  const int expected =
      inFlight != nullptr ? inFlight->expectedLength : ExpectedLength(r);
  std::string answer;
  const double sentAt = WallSeconds();
  const double start = MonotonicSeconds();
  if (!line.Flush() || !line.Send(o.send, o.timeoutMs) ||
      !line.Collect(expected, o.timeoutMs, o.gapMs, nullptr, &answer)) {
    console.Err(Timestamp() + " zumik-poll: the line " + line.port().name() +
                " has gone: " + line.gone() + "\n");
    return kExitLineLost;
  }
  const double roundTripMs = (MonotonicSeconds() - start) * 1000.0;
  console.Out(Timestamp(sentAt) + " tx " + HexBytes(o.send) + "\n");
  console.Out(Timestamp(sentAt + roundTripMs / 1000.0) + " rx " +
              (answer.empty() ? std::string("(nothing)") : HexBytes(answer)) +
              "  " + Milliseconds(roundTripMs) + "\n");
  int code = 0;
  console.Out(Verdict(api, inFlight, o, answer, &code) + "\n");
  if (console.failed()) return kExitOutput;
  return inFlight != nullptr && ZumikResultIsAccepted(code) ? kExitOk
                                                            : kExitFailed;
}

int RunMonitor(Line& line, Console& console, const Options& o,
               const volatile sig_atomic_t* stop) {
  LineMonitor monitor;
  long counts[3] = {0, 0, 0};  // requests, answers, noise bytes
  const double start = MonotonicSeconds();
  double lastByte = -1;
  bool gone = false;
  auto print = [&] {
    MonitorFrame f;
    while (monitor.Next(&f)) {
      counts[f.kind] +=
          f.kind == MonitorFrame::kNoise ? long(f.bytes.size()) : 1;
      console.Out(MonitorLine(f) + "\n");
    }
  };
  console.Err(Timestamp() + " zumik-poll: listening on " + line.port().name() +
              " (Ctrl-C stops)\n");
  while (*stop == 0 && !console.failed()) {
    const double now = MonotonicSeconds();
    if (o.durationS > 0 && now - start >= o.durationS) break;
    std::string bytes;
    if (!line.Listen(kListenMs, &bytes)) {
      gone = true;
      break;
    }
    if (!bytes.empty()) {
      monitor.Feed(bytes, WallSeconds());
      lastByte = now;
    } else if (lastByte >= 0 && now - lastByte >= o.gapMs / 1000.0) {
      monitor.Idle();  // a frame cut short will not complete
      lastByte = -1;
    }
    print();
  }
  monitor.Idle();
  print();
  if (gone)
    console.Err(Timestamp() + " zumik-poll: the line " + line.port().name() +
                " has gone: " + line.gone() + "\n");
  console.Err("statistics: " + std::to_string(counts[0]) + " requests, " +
              std::to_string(counts[1]) + " answers, " +
              std::to_string(counts[2]) + " noise bytes\n");
  if (console.failed()) return kExitOutput;
  return gone ? kExitLineLost : kExitOk;
}

}  // namespace zpoll
