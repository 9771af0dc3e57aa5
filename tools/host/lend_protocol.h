// The messages of the lent line: a running gateway lends its line to a
// tool (zumik-poll --via) on a Unix socket, and the two speak in lines of
// printable text, one message a line. Pure functions: a message made, a
// message read back.
//
//   gateway: zumik-lend 1 ascii configured /dev/ttyUSB0 9600 8N1
//   tool:    read 1 1 0 0 2
//   gateway: exchange 1 1 1767139968265000 18750 0430303131505605 ...
//   gateway: done 1 1 0000ac41
//
// The gateway speaks first: its hello (the frames, what it lends, its line
// and the line's settings), or `refused WHY` and the end. Then the tool
// asks, `read ID STATION AREA ADDRESS COUNT` or `write ID STATION AREA
// ADDRESS COUNT NUMBER`, and each request gets its exchanges (`exchange
// ID CODE SENT_US ROUND_TRIP_US TX RX`, the frames in hex, `-` for none)
// and one end: `done ID CODE HEX` (a read's value bytes, or the singles the
// write frame carried) or `failed ID CODE WHY` (code 0: never sent). What
// is no request ends the connection with `error WHY`.
#ifndef ZUMIK_TOOLS_HOST_LEND_PROTOCOL_H
#define ZUMIK_TOOLS_HOST_LEND_PROTOCOL_H

#include <cstddef>
#include <string>

#include "variables.h"

namespace host {
namespace lend {

constexpr int kVersion = 1;
// A message is one line of at most this many bytes, its '\n' included.
constexpr std::size_t kLongestMessage = 2048;
// A request's id, the tool's to choose, from 1.
constexpr long kLargestId = 999999999;
// Requests of one tool that may wait for their answers at once; the
// gateway refuses more.
constexpr int kMostWaiting = 32;

struct Hello {
  bool binary = false;
  // Reads of any station and registers, not only of the gateway's
  // variables.
  bool rawReads = false;
  std::string line;      // as the gateway's configuration names it
  std::string settings;  // "9600 8N1"
};

struct Request {
  enum Kind { kRead, kWrite } kind = kRead;
  long id = 0;
  Variable var;        // station, area, address, count (no label)
  std::string number;  // a write's one value, as the tool was given it
};

struct Answer {
  enum Kind { kExchange, kDone, kFailed } kind = kDone;
  long id = 0;
  int code = 0;  // the driver's result code; 0 for a request never sent
  // An exchange: when its frame went out (seconds since 1970), its round
  // trip, the frame and the answer.
  double sentAt = 0;
  double roundTripMs = 0;
  std::string sent;
  std::string answer;
  std::string bytes;   // done: see above
  std::string reason;  // failed: why
};

std::string HelloMessage(const Hello& hello);
std::string RefusalMessage(const std::string& why);
std::string ErrorMessage(const std::string& why);
std::string RequestMessage(const Request& request);
std::string AnswerMessage(const Answer& answer);

// The gateway's first message: its hello, or false with why the tool
// cannot go on (its refusal, or what else it said).
bool ParseGreeting(const std::string& message, Hello* hello, std::string* why);
// False with why for anything that is no well-formed request.
bool ParseRequest(const std::string& message, Request* request,
                  std::string* why);
// False with why for anything else; the gateway's `error WHY` is its why.
bool ParseAnswer(const std::string& message, Answer* answer, std::string* why);

// Splits what comes from a stream into messages. A line longer than a
// message may be is no message: the reader stops there.
class MessageReader {
 public:
  void Add(const char* data, std::size_t size);
  // The next whole message, without its '\n'; false when none is whole.
  bool Next(std::string* message);
  bool overflowed() const { return overflowed_; }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // of buffer_, known to hold no '\n'
  bool overflowed_ = false;
};

}  // namespace lend
}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LEND_PROTOCOL_H
