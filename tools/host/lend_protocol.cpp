/*
 * Turns the messages of the lent line into text and back. The makers end each message in a newline
 * and pass free text through Printable, so no text can bring in a line break of its own. The
 * parsers take one message without its newline, split it into blank-separated words and check
 * every field, and return false with a reason when something does not fit. MessageReader cuts the
 * byte stream of a socket into the messages that the parsers take, and its buffer is the only
 * state kept between calls.
 */
#include "lend_protocol.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "command_line.h"

namespace host {
namespace lend {

namespace {

const char kGreeting[] = "zumik-lend";
const char kConfigured[] = "configured";
const char kRawReads[] = "raw-reads";
// The largest field of a frame's bytes in a message, so that an exchange
// with both frames fits (a binary frame of 116 registers is 237 bytes).
constexpr std::size_t kLongestFrame = 480;
constexpr long long kLongestMicroseconds = 1LL << 62;

// A text as a message may carry it: printable, cut to what fits.
std::string Printable(const std::string& text, std::size_t most) {
  std::string out;
  for (char c : text) {
    if (out.size() >= most) break;
    // One character comes out for each that goes in, so the length limit counts both. Bytes
    // outside ASCII become '?' whether char is signed or not.
    out += c >= ' ' && c <= '~' ? c : '?';
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  // An empty field would leave two blanks in a row, which Words refuses, so no bytes are written
  // as "-" and FromHex reads that back as empty.
  if (bytes.empty()) return "-";
  std::string out;
  // Two fields of 480 bytes take 1920 hex digits, which leaves 128 of the 2048 bytes for an
  // exchange's other words.
  for (std::size_t i = 0; i < bytes.size() && i < kLongestFrame; ++i) {
    // Without the cast a byte from 0x80 up could be negative, and the shift would index before the
    // table.
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes lower-case pairs only, as Hex writes them: "0430" gives the bytes 04 and 30. On false,
// bytes may already hold the pairs before the bad one.
bool FromHex(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += char(high * 16 + low);
  }
  return true;
}

// A line may name a file with blanks: they are written as %20, and a % as
// %25.
std::string Escaped(const std::string& text) {
  std::string out;
  // Cut before escaping, so that no escape is split: 512 characters grow to at most 1536 bytes.
  for (char c : Printable(text, kLongestMessage / 4)) {
    if (c == '%')
      out += "%25";
    else if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // One pass from the left, never looking again at what it wrote: "%2520" gives "%" and then
    // "20", the "%20" that Escaped was given. Any other % stays as it is.
    if (text.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 2;
    } else if (text.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fields before the free text: the first `fields` words, and the rest
// of the message as one text (empty when there is none).
bool Words(const std::string& message, std::size_t fields,
           std::vector<std::string>* words, std::string* rest) {
  // For "failed 3 0 no room" and three fields, the words are "failed", "3" and "0", and the rest
  // is "no room".
  words->clear();
  std::size_t at = 0;
  while (words->size() < fields) {
    const std::size_t end = message.find(' ', at);
    // At the last word end is npos; the length is then larger than what is left, and substr stops
    // at the end of the message.
    words->push_back(message.substr(at, end - at));
    // A leading, doubled or trailing blank among the fields gives an empty word and makes the
    // message malformed.
    if (words->back().empty()) return false;
    if (end == std::string::npos) {
      at = message.size();
      break;
    }
    at = end + 1;
  }
  if (words->size() < fields) return false;
  *rest = at < message.size() ? message.substr(at) : "";
  return true;
}

bool Id(const std::string& text, long* id) {
  return cli::ParseInteger(text, 1, kLargestId, id);
}

bool Micros(const std::string& text, double* seconds, double scale) {
  // The scale sets the unit of the result: 1e6 gives seconds and 1e3 milliseconds, so "18750" with
  // 1e3 becomes 18.75.
  long long us = 0;
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    us = us * 10 + (c - '0');
  }
  if (us > kLongestMicroseconds) return false;
  *seconds = double(us) / scale;
  return true;
}

std::string MicrosText(double value, double scale) {
  // Zero, negative, NaN and values from 2^62 up are all written as 0: the cast of a value out of
  // range would be undefined, and Micros accepts no sign.
  const double us = std::round(value * scale);
  return std::to_string(
      us > 0 && us < double(kLongestMicroseconds) ? (long long)us : 0LL);
}

// Station, area, address and count, as the frames can carry them.
bool Registers(const std::vector<std::string>& w, std::size_t from,
               Variable* v) {
  // The caller must have made sure that four words follow from `from` on; ParseRequest does so
  // through Words.
  return cli::ParseInteger(w[from], 0, kMaxStation, &v->station) &&
         cli::ParseInteger(w[from + 1], 0, 255, &v->area) &&
         cli::ParseInteger(w[from + 2], 0, 65535, &v->address) &&
         cli::ParseInteger(w[from + 3], 1, 255, &v->count);
}

// A number as the tool was given it: a sign, digits, a point, an exponent.
bool IsNumberText(const std::string& text) {
  // Only the length and the characters are checked, so "1e-5" passes but so does "+-e"; the value
  // is not judged here.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return false;
  return true;
}

}  // namespace

std::string HelloMessage(const Hello& h) {
  // The settings come last and unescaped because they may hold blanks, while the line's name must
  // stay one word.
  return std::string(kGreeting) + " " + std::to_string(kVersion) + " " +
         (h.binary ? "binary" : "ascii") + " " +
         (h.rawReads ? kRawReads : kConfigured) + " " + Escaped(h.line) + " " +
         Printable(h.settings, 64) + "\n";
}

std::string RefusalMessage(const std::string& why) {
  return "refused " + Printable(why, kLongestMessage - 16) + "\n";
}

std::string ErrorMessage(const std::string& why) {
  return "error " + Printable(why, kLongestMessage - 16) + "\n";
}

std::string RequestMessage(const Request& r) {
  const Variable& v = r.var;
  // The order of the words is the one that ParseRequest and Registers read by position; a change
  // here needs the same change there.
  std::string m = std::string(r.kind == Request::kWrite ? "write" : "read") +
                  " " + std::to_string(r.id) + " " + std::to_string(v.station) +
                  " " + std::to_string(v.area) + " " +
                  std::to_string(v.address) + " " + std::to_string(v.count);
  if (r.kind == Request::kWrite) m += " " + Printable(r.number, 64);
  return m + "\n";
}

std::string AnswerMessage(const Answer& a) {
  const std::string head = std::to_string(a.id) + " " + std::to_string(a.code);
  switch (a.kind) {
    case Answer::kExchange:
      return "exchange " + head + " " + MicrosText(a.sentAt, 1e6) + " " +
             MicrosText(a.roundTripMs, 1e3) + " " + Hex(a.sent) + " " +
             Hex(a.answer) + "\n";
    case Answer::kDone:
      return "done " + head + " " + Hex(a.bytes) + "\n";
    case Answer::kFailed:
      break;
  }
  // An empty reason is replaced by a word, because ParseAnswer does not accept a failure without
  // one.
  return "failed " + head + " " +
         Printable(a.reason.empty() ? "failed" : a.reason,
                   kLongestMessage - 64) +
         "\n";
}

bool ParseGreeting(const std::string& message, Hello* hello, std::string* why) {
  std::vector<std::string> w;
  std::string rest;
  // Checked first, since a refusal need not have the five words of a hello.
  if (message.compare(0, 8, "refused ") == 0) {
    *why = message.substr(8);
    return false;
  }
  if (!Words(message, 5, &w, &rest) || w[0] != kGreeting) {
    *why = "no gateway's lent line: it says '" + Printable(message, 80) + "'";
    return false;
  }
  // Compared before the words after it, so that a gateway of another version is reported as such
  // and not as a hello with unknown words.
  if (w[1] != std::to_string(kVersion)) {
    *why = "the gateway speaks version " + w[1] + " of the lent line, not " +
           std::to_string(kVersion);
    return false;
  }
  if ((w[2] != "ascii" && w[2] != "binary") ||
      (w[3] != kConfigured && w[3] != kRawReads)) {
    *why = "the gateway's hello is not understood: '" + Printable(message, 80) +
           "'";
    return false;
  }
  // The hello is written only after all checks, so a failed parse leaves it untouched.
  hello->binary = w[2] == "binary";
  hello->rawReads = w[3] == kRawReads;
  hello->line = Unescaped(w[4]);
  hello->settings = rest;
  return true;
}

bool ParseRequest(const std::string& message, Request* r, std::string* why) {
  std::vector<std::string> w;
  std::string rest;
  const bool write = message.compare(0, 6, "write ") == 0;
  if (!write && message.compare(0, 5, "read ") != 0) {
    *why = "no request (read or write)";
    return false;
  }
  const std::size_t fields = write ? 7 : 6;
  *r = Request();
  r->kind = write ? Request::kWrite : Request::kRead;
  // Words must come first: the checks after it index w and run only when all fields are there. A
  // word too many ends up in rest and is refused too.
  if (!Words(message, fields, &w, &rest) || !rest.empty() ||
      !Id(w[1], &r->id) || !Registers(w, 2, &r->var) ||
      (write && !IsNumberText(w[6]))) {
    *why = write ? "a write is 'write ID STATION AREA ADDRESS COUNT NUMBER'"
                 : "a read is 'read ID STATION AREA ADDRESS COUNT'";
    return false;
  }
  if (write) r->number = w[6];
  return true;
}

bool ParseAnswer(const std::string& message, Answer* a, std::string* why) {
  if (message.compare(0, 6, "error ") == 0) {
    *why = message.substr(6);
    return false;
  }
  std::vector<std::string> w;
  std::string rest;
  *a = Answer();
  const std::string kind = message.substr(0, message.find(' '));
  // An unknown kind gets 0 fields, which fails the next test before any word is read.
  const std::size_t fields = kind == "exchange" ? 7
                             : kind == "done"   ? 4
                             : kind == "failed" ? 3
                                                : 0;
  bool ok = fields > 0 && Words(message, fields, &w, &rest) &&
            Id(w[1], &a->id) && cli::ParseInteger(w[2], 0, 0xFFFF, &a->code);
  if (ok && kind == "exchange") {
    a->kind = Answer::kExchange;
    ok = rest.empty() && Micros(w[3], &a->sentAt, 1e6) &&
         Micros(w[4], &a->roundTripMs, 1e3) && FromHex(w[5], &a->sent) &&
         FromHex(w[6], &a->answer);
  } else if (ok && kind == "done") {
    a->kind = Answer::kDone;
    ok = rest.empty() && FromHex(w[3], &a->bytes);
  } else if (ok) {
    // Only "failed" is left here, and its reason is the free text after the code.
    a->kind = Answer::kFailed;
    a->reason = rest;
    ok = !rest.empty();
  }
  if (!ok)
    *why = "the gateway's answer is not understood: '" +
           Printable(message, 80) + "'";
  return ok;
}

void MessageReader::Add(const char* data, std::size_t size) {
  // After an overflow nothing more is stored, so the buffer stops growing.
  if (!overflowed_) buffer_.append(data, size);
}

bool MessageReader::Next(std::string* message) {
  if (overflowed_) return false;
  const std::size_t end = buffer_.find('\n', scanned_);
  if (end == std::string::npos) {
    // The next search starts at the new bytes, so a message that comes in small pieces is not
    // searched from its start each time.
    scanned_ = buffer_.size();
    // With 2048 bytes and no newline yet, the newline would be byte 2049 at the earliest, too late
    // for a message.
    overflowed_ = buffer_.size() >= kLongestMessage;
    return false;
  }
  // One Add can bring a long line together with its newline, so the length is checked here as
  // well.
  if (end + 1 > kLongestMessage) {
    overflowed_ = true;
    return false;
  }
  message->assign(buffer_, 0, end);
  buffer_.erase(0, end + 1);
  // What is left after the erase may hold further whole messages and has not been searched from
  // its new start.
  scanned_ = 0;
  return true;
}

}  // namespace lend
}  // namespace host
