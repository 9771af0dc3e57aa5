#include "payload.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cfloat>
#include <cmath>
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

ValueRecord FirstRecord(const VariableConfig& v, std::size_t index) {
  ValueRecord r;
  r.index = index;
  r.name = v.name;
  r.station = v.var.station;
  r.unit = v.unit;
  r.type = v.coding.type;
  r.scaled = v.coding.scaled();
  r.reason = "no answer yet";
  return r;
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

std::string ValuePayload(const ValueRecord& r, bool historical) {
  std::string p = "{\"value\":";
  p += r.hasValue ? ValueJson(r.value, r.type) : "null";
  if (!r.unit.empty()) p += ",\"unit\":" + host::JsonString(r.unit);
  if (r.readMs != 0) p += ",\"time\":\"" + host::TimestampOfMs(r.readMs) + "\"";
  p += ",\"quality\":" + host::JsonString(QualityName(r.quality));
  if (!r.reason.empty()) p += ",\"reason\":" + host::JsonString(r.reason);
  if (historical) p += ",\"historical\":true";
  return p + "}";
}

std::string ResultPayload(const WriteOutcome& w, const std::string& id) {
  const std::string echo = id.empty() ? "" : ",\"id\":" + host::JsonString(id);
  if (!w.ok)
    return "{\"ok\":false,\"reason\":" + host::JsonString(w.reason) + echo +
           "}";
  return "{\"ok\":true,\"requested\":" + NumberText(w.requested) +
         ",\"sent\":" + ValueJson(w.sent, w.type) + echo + "}";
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

std::string ValueJson(double value, ValueType type) {
  return type == ValueType::kFloat32 ? host::JsonSingle(float(value))
                                     : NumberText(value);
}

namespace {

// What an ASCII write frame carries of the value: the number rounded to
// tenths on its own digits (0.0 to 999.9). False when it cannot carry it.
bool AsciiCarried(const std::string& number, double* carried) {
  long tenths = 0;
  if (!host::DecimalTenths(number, &tenths) || tenths < 0 ||
      tenths > kAsciiWriteMostTenths)
    return false;
  *carried = double(tenths) / 10.0;
  return true;
}

// The type's raw values, "an int16 (-32768 to 32767)"; a single's as it
// always was, "a single".
std::string TypeRange(ValueType type) {
  if (type == ValueType::kFloat32) return "a single";
  ValueCoding raw;
  raw.type = type;
  double least = 0, most = 0;
  ValueSpan(raw, &least, &most);
  return Named(type) + " (" + NumberText(least) + " to " + NumberText(most) +
         ")";
}

// Why the pair's bytes cannot be made of the value.
std::string NotEncoded(const VariableConfig& v, Encoded why, double value,
                       double raw) {
  const ValueCoding& c = v.coding;
  switch (why) {
    case Encoded::kNotBool:
      return NumberText(value) + " is no bool (a bool takes 0 or 1)";
    case Encoded::kWordUnknown:
      return NumberText(value) +
             " not sent: the write carries the whole "
             "register pair, and the rest of it (" +
             (c.type == ValueType::kBool ? "the other bits"
                                         : "the other half") +
             ") is not known without a good read of the pair";
    case Encoded::kBeyondType:
    case Encoded::kDone:
      break;
  }
  if (!c.scaled())
    return NumberText(value) + " does not fit " + TypeRange(c.type);
  return NumberText(value) + " is " + NumberText(raw) +
         " raw ((value - offset) / scale), which does not fit " +
         TypeRange(c.type);
}

// Above the limit beyond the last digits of a double: 200 with a scale of
// 0.1 goes out as 2000 raw, which comes back as 200.00000000000003. A
// float32 is compared as singles.
bool Beyond(double carried, double limit, bool single, bool above) {
  if (single)
    return above ? float(carried) > float(limit)
                 : float(carried) < float(limit);
  const double slack =
      8 * DBL_EPSILON * std::fmax(std::fabs(carried), std::fabs(limit));
  return above ? carried > limit + slack : carried < limit - slack;
}

}  // namespace

bool CheckWrite(const VariableConfig& v, bool binary, double value,
                const std::string& number, const std::string& pair,
                CarriedWrite* carried, std::string* reason) {
  if (v.hasMin && value < v.min) {
    *reason = NumberText(value) + " is below min " + NumberText(v.min);
    return false;
  }
  if (v.hasMax && value > v.max) {
    *reason = NumberText(value) + " is above max " + NumberText(v.max);
    return false;
  }
  double sent = 0;
  std::string bytes;
  if (!binary) {
    if (!AsciiCarried(number, &sent)) {
      *reason = NumberText(value) +
                " does not fit an ASCII write frame (0.0 to 999.9, one "
                "decimal)";
      return false;
    }
  } else {
    double raw = 0;
    const Encoded done = EncodeValue(v.coding, value, pair, &bytes, &raw);
    if (done != Encoded::kDone) {
      *reason = NotEncoded(v, done, value, raw);
      return false;
    }
    sent = DecodeValue(v.coding, bytes);
  }
  // The limits bound what the instrument will hold: 99.95 goes out as 100
  // in an ASCII frame, 200.06 as 200.1 in an int16 of scale 0.1.
  const bool single = binary && v.coding.type == ValueType::kFloat32;
  const bool above = v.hasMax && Beyond(sent, v.max, single, true);
  if (above || (v.hasMin && Beyond(sent, v.min, single, false))) {
    *reason =
        NumberText(value) + " goes out as " + NumberText(sent) + " (" +
        (binary ? "the nearest raw value " + Named(v.coding.type) + " holds"
                : "an ASCII write frame carries one decimal") +
        "), " +
        (above ? "above max " + NumberText(v.max)
               : "below min " + NumberText(v.min));
    return false;
  }
  carried->single = float(sent);
  carried->bytes = bytes;
  carried->value = sent;
  return true;
}

void WriteRange(const VariableConfig& v, bool binary, double* lo, double* hi) {
  const double most = binary ? 3.4e38 : double(kAsciiWriteMostTenths) / 10;
  *lo = binary ? -most : 0;
  *hi = most;
  if (binary && v.coding.type != ValueType::kFloat32)
    ValueSpan(v.coding, lo, hi);
  if (v.hasMin) *lo = v.min;
  if (v.hasMax) *hi = v.max;
}

}  // namespace gateway
