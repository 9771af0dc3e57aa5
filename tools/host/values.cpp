#include "values.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument.h"
#include "zumik.h"

namespace host {

float SingleFromBytes(const unsigned char bytes[4]) {
  const std::uint32_t bits =
      std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
      std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string BytesFromSingle(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((bits >> (8 * i)) & 0xFF);
  return out;
}

std::vector<float> SinglesFromBytes(const std::string& bytes) {
  std::vector<float> values;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    values.push_back(SingleFromBytes(p + i));
  return values;
}

std::string BytesFromSingles(const std::vector<float>& values) {
  std::string out;
  for (float v : values) out += BytesFromSingle(v);
  return out;
}

float AsciiWriteValue(float value) {
  const double tenths = std::round(double(value) * 10.0);
  return float((tenths + 0.5) / 10.0);
}

namespace {

// The digits of a decimal text and where its point falls among them:
// "-4.255e1" is negative, digits 4255, point after 2.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  long point = 0;
};

// Far beyond any digit a long or a tenth can hold, and far from the
// limits of the point's place.
constexpr long kLongestExponent = 1000000;

bool SplitDecimal(const std::string& text, DecimalDigits* d) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    d->negative = text[i++] == '-';
  bool seenPoint = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.' && !seenPoint) {
      seenPoint = true;
    } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      d->digits += text[i];
      if (!seenPoint) ++d->point;
    } else {
      return false;
    }
  }
  if (d->digits.empty()) return false;
  if (i == text.size()) return true;
  // Any exponent that leaves the point's place a long will do: the digits
  // decide what the number is, 0.000...01e75 is 100.
  char* end = nullptr;
  errno = 0;
  const long exponent = std::strtol(text.c_str() + i + 1, &end, 10);
  if (*end != '\0' || end == text.c_str() + i + 1 || errno == ERANGE ||
      std::labs(exponent) > kLongestExponent)
    return false;
  d->point += exponent;
  return true;
}

}  // namespace

bool DecimalTenths(const std::string& text, long* tenths) {
  DecimalDigits d;
  if (!SplitDecimal(text, &d)) return false;
  // The digit of each place from the tens of millions down to the
  // hundredths; places the text does not write are 0.
  const auto digit = [&d](long place) {
    const long i = d.point - 1 - place;
    return i >= 0 && i < long(d.digits.size()) ? d.digits[std::size_t(i)] - '0'
                                               : 0;
  };
  // The places from 10^17 up hold zeros, or the tenths are beyond a long.
  const long above = std::min(d.point - 17, long(d.digits.size()));
  for (long i = 0; i < above; ++i)
    if (d.digits[std::size_t(i)] != '0') return false;  // beyond a long
  long value = 0;
  for (long place = 16; place >= -1; --place) value = 10 * value + digit(place);
  if (digit(-2) >= 5) ++value;
  *tenths = d.negative ? -value : value;
  return true;
}

namespace {

// The significant digits of the shortest decimal that reads back as the
// value (a finite one).
int ShortestDigits(float value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value,
                                               std::chars_format::scientific);
  int digits = 0;
  for (const char* c = text; c < r.ptr && *c != 'e'; ++c)
    if (*c >= '0' && *c <= '9') ++digits;
  return std::max(1, digits);
}

}  // namespace

std::string FormatSingle(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[32];
  // At least the integer digits, so that 1000 does not print as 1e+03.
  int first = 1;
  const double magnitude = std::fabs(double(value));
  if (magnitude >= 1 && magnitude < 1e9)
    first = int(std::floor(std::log10(magnitude))) + 1;
  // No fewer digits than the shortest text that reads back as the value:
  // the search starts there instead of trying each shorter one in turn.
  first = std::max(first, ShortestDigits(value));
  for (int digits = first; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, double(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string FormatSingles(const std::vector<float>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i)
    out += (i ? " " : "") + FormatSingle(values[i]);
  return out;
}

std::string HexBytes(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (i) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string FormatAge(double seconds) {
  if (seconds < 0) return "-";
  char text[32];
  if (seconds < 10)
    std::snprintf(text, sizeof text, "%.1fs", seconds);
  else if (seconds < 60)
    std::snprintf(text, sizeof text, "%.0fs", std::floor(seconds));
  else
    std::snprintf(text, sizeof text, "%ldm%02lds", long(seconds) / 60,
                  long(seconds) % 60);
  return text;
}

std::string ResultName(int code) {
  if (ZumikResultIsRepeat(code)) return "retry";
  if (code == ZUMIK_RESULT_DONE) return "done";
  if (code == ZUMIK_RESULT_FOREIGN_DONE) return "done (foreign)";
  switch (ZumikResultFailureGroup(code)) {
    case ZUMIK_FAIL_CHECK:
      return "check failed";
    case ZUMIK_FAIL_NO_ANSWER:
      return "no answer";
    case ZUMIK_FAIL_LENGTH:
      return "wrong length";
    case ZUMIK_FAIL_FOREIGN_CHECK:
      return "foreign check failed";
    case ZUMIK_FAIL_FOREIGN_NO_ANSWER:
      return "foreign no answer";
    case ZUMIK_FAIL_FOREIGN_LENGTH:
      return "foreign wrong length";
    default:
      break;
  }
  return "code " + std::to_string(code);
}

std::vector<float> WrittenValues(const std::string& frame) {
  const instrument::Request r = instrument::ParseRequest(frame);
  if (r.type == instrument::FrameType::kWrite)
    return {float(instrument::ParseValueField(r.valueText))};
  if (r.type == instrument::FrameType::kBinaryWrite)
    return SinglesFromBytes(r.payload);
  return {};
}

double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::int64_t WallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Timestamp() { return TimestampOfMs(WallMs()); }

std::string Timestamp(double seconds) {
  const double whole = std::floor(seconds);
  const long ms = std::min(999L, long((seconds - whole) * 1000.0));
  return TimestampOfMs(std::int64_t(whole) * 1000 + ms);
}

std::string TimestampOfMs(std::int64_t ms) {
  // Floor division: a time before 1970 still has its milliseconds in 0..999.
  const std::int64_t second = ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
  // The date and time of the second are made once per second and thread:
  // a gateway stamps thousands of values within one.
  thread_local std::int64_t madeFor = INT64_MIN;
  thread_local char whole[32];
  thread_local size_t n = 0;
  if (second != madeFor) {
    const time_t t = time_t(second);
    tm utc;
    gmtime_r(&t, &utc);
    n = strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", &utc);
    madeFor = second;
  }
  const long milli = long(ms - second * 1000);
  std::string text(whole, n);
  text += '.';
  text += char('0' + milli / 100);
  text += char('0' + milli / 10 % 10);
  text += char('0' + milli % 10);
  text += 'Z';
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(u));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonSingle(float value) {
  const std::string text = FormatSingle(value);
  return std::isfinite(value) ? text : JsonString(text);
}

}  // namespace host
