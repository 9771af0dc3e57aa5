#include "payload.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "values.h"

namespace gateway {

namespace {

const char* Skip(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

// A decimal number at p, in JSON's or C's notation, and its text; false
// when none.
bool ReadNumber(const char** p, double* value, std::string* text) {
  char* end = nullptr;
  const double v = std::strtod(*p, &end);
  if (end == *p) return false;
  // strtod also reads hexadecimal, "inf" and "nan": a number is digits.
  for (const char* c = *p; c < end; ++c)
    if (std::strchr("0123456789+-.eE", *c) == nullptr) return false;
  text->assign(*p, std::size_t(end - *p));
  *p = end;
  *value = v;
  return true;
}

// A JSON string at p, passed over; false when none.
bool SkipString(const char** p) {
  const char* q = *p;
  if (*q != '"') return false;
  for (++q; *q != '"'; ++q)
    if (*q == '\0' || (*q == '\\' && *++q == '\0')) return false;
  *p = q + 1;
  return true;
}

// {"value": number, "id": "text"}, the members in any order, each once;
// the number's text is kept, for the ASCII frames' rounding on its digits.
bool ReadSetObject(const char** p, double* value, std::string* number) {
  bool hasValue = false, hasId = false;
  for (*p = Skip(*p + 1);; *p = Skip(*p + 1)) {
    const char* key = *p;
    if (!SkipString(p)) return false;
    const std::string name(key, std::size_t(*p - key));
    *p = Skip(*p);
    if (**p != ':') return false;
    *p = Skip(*p + 1);
    bool read = false;
    if (name == "\"value\"" && !hasValue)
      read = hasValue = ReadNumber(p, value, number);
    else if (name == "\"id\"" && !hasId)
      read = hasId = SkipString(p);
    if (!read) return false;
    *p = Skip(*p);
    if (**p == '}') {
      ++*p;
      return hasValue;
    }
    if (**p != ',') return false;
  }
}

// The id of a set's JSON object, as Qt's reader decodes it (escapes,
// UTF-8); empty when there is none.
std::string SetId(const std::string& payload) {
  const QJsonValue id =
      QJsonDocument::fromJson(QByteArray(payload.data(), int(payload.size())))
          .object()
          .value("id");
  return id.isString() ? id.toString().toStdString() : "";
}

}  // namespace

std::string NumberText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

const char* QualityName(Quality q) {
  switch (q) {
    case Quality::kGood:
      return "good";
    case Quality::kBad:
      return "bad";
    case Quality::kStale:
      break;
  }
  return "stale";
}

std::string ValuePayload(const ValueRecord& r) {
  std::string p = "{\"value\":";
  p += r.hasValue ? host::JsonSingle(float(r.value)) : "null";
  if (!r.unit.empty()) p += ",\"unit\":" + host::JsonString(r.unit);
  if (r.readMs != 0) p += ",\"time\":\"" + host::TimestampOfMs(r.readMs) + "\"";
  p += ",\"quality\":" + host::JsonString(QualityName(r.quality));
  if (!r.reason.empty()) p += ",\"reason\":" + host::JsonString(r.reason);
  return p + "}";
}

std::string ResultPayload(const WriteOutcome& w, const std::string& id) {
  const std::string echo = id.empty() ? "" : ",\"id\":" + host::JsonString(id);
  if (!w.ok)
    return "{\"ok\":false,\"reason\":" + host::JsonString(w.reason) + echo +
           "}";
  return "{\"ok\":true,\"requested\":" + NumberText(w.requested) +
         ",\"sent\":" + host::JsonSingle(float(w.sent)) + echo + "}";
}

bool ParseSetPayload(const std::string& payload, double* value,
                     std::string* number, std::string* id,
                     std::string* reason) {
  id->clear();
  if (payload.find('\0') != std::string::npos) {
    *reason = "not a number: the payload holds binary bytes";
    return false;
  }
  const char* p = Skip(payload.c_str());
  bool ok = false;
  if (*p == '{') {
    *id = SetId(payload);
    ok = ReadSetObject(&p, value, number);
  } else {
    ok = ReadNumber(&p, value, number);
  }
  if (!ok || *Skip(p) != '\0') {
    *reason =
        "not a number: a set takes a number or {\"value\": number}, with "
        "\"id\": \"text\" for its result to carry";
    return false;
  }
  if (!std::isfinite(*value)) {
    *reason = "not a finite number";
    return false;
  }
  return true;
}

namespace {

// What the frames will carry of the value: an ASCII write frame the
// number rounded to tenths on its own digits (0.0 to 999.9), a binary one
// the nearest single. False when they cannot carry it.
bool CarriedValue(bool binary, double value, const std::string& number,
                  double* carried) {
  if (binary) {
    if (std::fabs(value) > double(FLT_MAX)) return false;
    *carried = double(float(value));
    return true;
  }
  long tenths = 0;
  if (!host::DecimalTenths(number, &tenths) || tenths < 0 ||
      tenths > kAsciiWriteMostTenths)
    return false;
  *carried = double(tenths) / 10.0;
  return true;
}

}  // namespace

bool CheckWrite(const VariableConfig& v, bool binary, double value,
                const std::string& number, float* sent, std::string* reason) {
  if (v.hasMin && value < v.min) {
    *reason = NumberText(value) + " is below min " + NumberText(v.min);
    return false;
  }
  if (v.hasMax && value > v.max) {
    *reason = NumberText(value) + " is above max " + NumberText(v.max);
    return false;
  }
  double carried = 0;
  if (!CarriedValue(binary, value, number, &carried)) {
    *reason =
        NumberText(value) + (binary ? " does not fit a single"
                                    : " does not fit an ASCII write frame "
                                      "(0.0 to 999.9, one decimal)");
    return false;
  }
  // The limits bound what the instrument will hold: 99.95 goes out as 100
  // in an ASCII frame. (The nearest single of a value within the limits
  // is within the limits as singles.)
  const bool above = !binary && v.hasMax && carried > v.max;
  if (above || (!binary && v.hasMin && carried < v.min)) {
    *reason = NumberText(value) + " goes out as " + NumberText(carried) +
              " (an ASCII write frame carries one decimal), " +
              (above ? "above max " + NumberText(v.max)
                     : "below min " + NumberText(v.min));
    return false;
  }
  *sent = float(carried);
  return true;
}

void WriteRange(const VariableConfig& v, bool binary, double* lo, double* hi) {
  const double most = binary ? 3.4e38 : double(kAsciiWriteMostTenths) / 10;
  *lo = v.hasMin ? v.min : binary ? -most : 0;
  *hi = v.hasMax ? v.max : most;
}

}  // namespace gateway
