/*
 * Builds the protobuf bytes of a Sparkplug edge node's births, data and deaths, and turns a
 * command's bytes into plain metrics. Outgoing messages start from one stamped payload, gain
 * metrics and are serialized; the datatype chosen for a record also picks the field its value goes
 * in, so the two agree. Nothing is kept between calls: the caller supplies seq, bdSeq and the
 * clock, and must send a device's birth before data that names its metrics by alias alone.
 */
#include "sparkplug_payload.h"

#include <charconv>
#include <cstdlib>

#include "payload.h"
#include "sparkplug_b.pb.h"

namespace gateway::sparkplug {

namespace {

namespace pb = zumik::sparkplug;
using Metric = pb::Payload::Metric;

const char* const kDevicePrefix = "station";

// The field set here must be the one a reader expects for DataTypeOf(r), which the callers write
// as the metric's datatype. A record without a value sets only the null flag and keeps its
// datatype. An Int16 of -5 goes into int_value as 4294967291.
void SetValue(Metric* m, const ValueRecord& r) {
  if (!r.hasValue) {
    m->set_is_null(true);
    return;
  }
  switch (DataTypeOf(r)) {
    case kFloat:
      m->set_float_value(float(r.value));
      return;
    case kBoolean:
      m->set_boolean_value(r.value != 0);
      return;
    case kInt16:
    case kInt32:
      // The signed types travel as their two's complement.
      m->set_int_value(std::uint32_t(std::int32_t(r.value)));
      return;
    case kUInt16:
      m->set_int_value(std::uint32_t(r.value));
      return;
    case kUInt32:
      m->set_long_value(std::uint64_t(r.value));
      return;
    default:
      m->set_double_value(r.value);
      return;
  }
}

// Keys and values are two parallel lists, matched by position, so every key added needs its value
// added in the same order.
void SetQuality(pb::Payload::PropertySet* properties, Quality q) {
  properties->add_keys("Quality");
  pb::Payload::PropertyValue* v = properties->add_values();
  v->set_type(kInt32);
  v->set_int_value(std::uint32_t(QualityCode(q)));
}

// A record never read has no time of its own (readMs is 0) and takes the message's time instead.
std::uint64_t TimeOf(const ValueRecord& r, std::int64_t nowMs) {
  return std::uint64_t(r.readMs > 0 ? r.readMs : nowMs);
}

std::string Serialized(const pb::Payload& p) {
  std::string bytes;
  p.SerializeToString(&bytes);
  return bytes;
}

// A negative seq leaves the field out, as the node's death needs; 0 is a real sequence number and
// is written.
pb::Payload Stamped(std::int64_t nowMs, int seq) {
  pb::Payload p;
  p.set_timestamp(std::uint64_t(nowMs));
  if (seq >= 0) p.set_seq(std::uint64_t(seq));
  return p;
}

void AddBirthDeathSequence(pb::Payload* p, std::uint64_t bdSeq,
                           std::int64_t nowMs) {
  Metric* m = p->add_metrics();
  m->set_name(kBirthDeathSequence);
  m->set_timestamp(std::uint64_t(nowMs));
  m->set_datatype(kUInt64);
  m->set_long_value(bdSeq);
}

// Gives the shortest text that reads back as the same T. A float 12.1 gives "12.1", where widening
// it to double first would bring in digits such as 12.1000003815.
template <typename T>
std::string Digits(T v) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : NumberText(double(v));
}

// Goes by the declared datatype, not the field that arrived, so a string sent without a datatype
// is named by the default text.
const char* TypeName(std::uint32_t type) {
  switch (type) {
    case kString:
    case kText:
      return "a String";
    case kDateTime:
      return "a DateTime";
    case kUuid:
      return "a UUID";
    case kDataSet:
      return "a DataSet";
    case kBytes:
      return "Bytes";
    case kTemplate:
      return "a Template";
    default:
      return "a value of no number";
  }
}

// The value of a command's metric as its datatype reads it; without a
// datatype, as the field it came in.
void ReadValue(const Metric& m, CommandMetric* c) {
  const std::uint32_t type = m.has_datatype() ? m.datatype() : 0;
  // The field that arrived selects the branch; the datatype only decides the sign of an integer. A
  // boolean returns early and so never counts as a number.
  switch (m.value_case()) {
    case Metric::kBooleanValue:
      c->isBoolean = true;
      c->boolean = m.boolean_value();
      return;
    case Metric::kFloatValue:
      c->number = m.float_value();
      c->digits = Digits(m.float_value());
      break;
    case Metric::kDoubleValue:
      c->number = m.double_value();
      c->digits = NumberText(m.double_value());
      break;
    case Metric::kIntValue: {
      // The signed types travel as their two's complement.
      const std::uint32_t raw = m.int_value();
      // With raw 4294967291, Int16 reads -5, while UInt32 or no datatype reads 4294967291.
      const bool signedType = type == kInt8 || type == kInt16 || type == kInt32;
      const std::int64_t v = signedType ? std::int64_t(std::int32_t(raw)) : raw;
      c->number = double(v);
      c->digits = std::to_string(v);
      break;
    }
    case Metric::kLongValue: {
      // The digits stay exact where the double may not: above 2^53 number is rounded to the
      // nearest double.
      const std::uint64_t raw = m.long_value();
      if (type == kInt64) {
        c->number = double(std::int64_t(raw));
        c->digits = std::to_string(std::int64_t(raw));
      } else {
        c->number = double(raw);
        c->digits = std::to_string(raw);
      }
      break;
    }
    default:
      c->type = TypeName(type);
      return;
  }
  c->isNumber = true;
}

}  // namespace

const char* const kBirthDeathSequence = "bdSeq";
const char* const kRebirth = "Node Control/Rebirth";

std::string TopicOf(const std::string& group, const char* type,
                    const std::string& node, const std::string& device) {
  std::string topic = "spBv1.0/" + group + "/" + type + "/" + node;
  if (!device.empty()) topic += "/" + device;
  return topic;
}

std::string DeviceOf(int station) {
  return kDevicePrefix + std::to_string(station);
}

// Inverse of DeviceOf. At most three digits are taken, which bounds the sum at 999 and keeps it
// from overflowing.
int StationOf(const std::string& device) {
  const std::string head = kDevicePrefix;
  if (device.compare(0, head.size(), head) != 0 ||
      device.size() == head.size() || device.size() > head.size() + 3)
    return 0;
  int station = 0;
  for (std::size_t i = head.size(); i < device.size(); ++i) {
    if (device[i] < '0' || device[i] > '9') return 0;
    station = station * 10 + (device[i] - '0');
  }
  // "station01" would be a second name of station 1.
  return DeviceOf(station) == device ? station : 0;
}

// Attempt 255 gives 255 and 256 gives 0. A connection's will and its birth must be built from the
// same attempt, since a host pairs them by this number.
std::uint64_t BirthDeathSequenceOf(unsigned long attempt) {
  return attempt % 256;
}

// Starts at 1, so no record has the 0 that a command's metric shows when it carries no alias. Data
// messages send no name, so a record's index must not change after its birth.
std::uint64_t AliasOf(const ValueRecord& record) { return record.index + 1; }

std::uint32_t DataTypeOf(const ValueRecord& record) {
  // A scale or an offset makes any type's value a fraction.
  if (record.scaled) return kDouble;
  // Only unscaled records get here. With a scale of 0.1 an int16 may stand for 12.5, which the
  // integer casts in SetValue would cut to 12.
  switch (record.type) {
    case ValueType::kFloat32:
      return kFloat;
    case ValueType::kInt32:
      return kInt32;
    case ValueType::kUInt32:
      return kUInt32;
    case ValueType::kInt16:
      return kInt16;
    case ValueType::kUInt16:
      return kUInt16;
    case ValueType::kBool:
      return kBoolean;
  }
  return kDouble;
}

std::int32_t QualityCode(Quality q) {
  switch (q) {
    case Quality::kGood:
      return 192;
    case Quality::kStale:
      return 64;
    case Quality::kBad:
      break;
  }
  return 0;
}

// Takes seq 0 itself, so the message after it must carry 1.
std::string NodeBirth(std::uint64_t bdSeq, std::int64_t nowMs) {
  pb::Payload p = Stamped(nowMs, 0);
  AddBirthDeathSequence(&p, bdSeq, nowMs);
  Metric* rebirth = p.add_metrics();
  rebirth->set_name(kRebirth);
  rebirth->set_timestamp(std::uint64_t(nowMs));
  rebirth->set_datatype(kBoolean);
  rebirth->set_boolean_value(false);
  return Serialized(p);
}

// As a will it is handed over ahead of the loss it reports, so its timestamp tells when it was
// built, not when the connection ended.
std::string NodeDeath(std::uint64_t bdSeq, std::int64_t nowMs) {
  pb::Payload p = Stamped(nowMs, -1);
  AddBirthDeathSequence(&p, bdSeq, nowMs);
  return Serialized(p);
}

std::string DeviceBirth(const std::vector<ValueRecord>& records, int seq,
                        std::int64_t nowMs) {
  pb::Payload p = Stamped(nowMs, seq);
  for (const ValueRecord& r : records) {
    Metric* m = p.add_metrics();
    m->set_name(r.name);
    m->set_alias(AliasOf(r));
    m->set_timestamp(TimeOf(r, nowMs));
    m->set_datatype(DataTypeOf(r));
    SetValue(m, r);
    pb::Payload::PropertySet* properties = m->mutable_properties();
    SetQuality(properties, r.quality);
    if (!r.unit.empty()) {
      properties->add_keys("engUnit");
      pb::Payload::PropertyValue* v = properties->add_values();
      v->set_type(kString);
      v->set_string_value(r.unit);
    }
  }
  return Serialized(p);
}

std::string DeviceData(const std::vector<ValueRecord>& changes, int seq,
                       std::int64_t nowMs, bool historical) {
  pb::Payload p = Stamped(nowMs, seq);
  for (const ValueRecord& r : changes) {
    Metric* m = p.add_metrics();
    m->set_alias(AliasOf(r));
    m->set_timestamp(TimeOf(r, nowMs));
    m->set_datatype(DataTypeOf(r));
    // Set only when true; live data leaves the field out.
    if (historical) m->set_is_historical(true);
    SetValue(m, r);
    SetQuality(m->mutable_properties(), r.quality);
  }
  return Serialized(p);
}

std::string DeviceDeath(int seq, std::int64_t nowMs) {
  return Serialized(Stamped(nowMs, seq));
}

// Bytes that do not parse leave *metrics untouched. An empty payload is a valid message and gives
// true with no metrics. A null metric ends up neither number nor boolean, with only its type text
// to say why.
bool ParseCommand(const std::string& payload,
                  std::vector<CommandMetric>* metrics, std::string* reason) {
  pb::Payload p;
  if (!p.ParseFromString(payload)) {
    *reason = "a payload of " + std::to_string(payload.size()) +
              " bytes that is no Sparkplug B payload";
    return false;
  }
  metrics->clear();
  for (const Metric& m : p.metrics()) {
    CommandMetric c;
    c.name = m.name();
    c.hasAlias = m.has_alias();
    c.alias = m.alias();
    c.isNull = m.is_null();
    if (c.isNull)
      c.type = "a null value";
    else
      ReadValue(m, &c);
    metrics->push_back(c);
  }
  return true;
}

// Matches by name alone, since NodeBirth gives this metric no alias. A number 1 does not count as
// true.
bool AsksRebirth(const std::vector<CommandMetric>& metrics) {
  for (const CommandMetric& m : metrics)
    if (m.name == kRebirth && m.isBoolean && m.boolean) return true;
  return false;
}

}  // namespace gateway::sparkplug
