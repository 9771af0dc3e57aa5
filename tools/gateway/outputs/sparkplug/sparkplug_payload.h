// The Sparkplug B messages of the gateway's edge node as pure functions:
// records and sequence numbers in, payload bytes out; a command's bytes
// in, its metrics out. A metric's timestamp is its record's time of read,
// never the time of sending, so that a record sent late (kept while the
// broker was away) still says when it was true.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_SPARKPLUG_SPARKPLUG_PAYLOAD_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_SPARKPLUG_SPARKPLUG_PAYLOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

namespace gateway::sparkplug {

// The node's metric that counts its connections, and the one a host
// writes true to for a fresh birth.
extern const char* const kBirthDeathSequence;  // "bdSeq"
extern const char* const kRebirth;             // "Node Control/Rebirth"

// The datatype codes the gateway uses (the schema's DataType).
enum DataType : std::uint32_t {
  kInt8 = 1,
  kInt16 = 2,
  kInt32 = 3,
  kInt64 = 4,
  kUInt8 = 5,
  kUInt16 = 6,
  kUInt32 = 7,
  kUInt64 = 8,
  kFloat = 9,
  kDouble = 10,
  kBoolean = 11,
  kString = 12,
  kDateTime = 13,
  kText = 14,
  kUuid = 15,
  kDataSet = 16,
  kBytes = 17,
  kTemplate = 19,
};

// spBv1.0/GROUP/TYPE/NODE, and /DEVICE after it when one is given.
std::string TopicOf(const std::string& group, const char* type,
                    const std::string& node, const std::string& device = "");
// The device a station is: "station1" for station 1.
std::string DeviceOf(int station);
// The station of a device id, or 0 for an id that names none.
int StationOf(const std::string& device);

// The bdSeq of the connection an attempt made: 0 to 255, one more each
// attempt.
std::uint64_t BirthDeathSequenceOf(unsigned long attempt);
// A metric's alias: unique in the node, the same in every birth.
std::uint64_t AliasOf(const ValueRecord& record);
// The record's datatype: as its type reads the registers (Float for a
// single, Int16, UInt16, Int32, UInt32, Boolean), Double once a scale or an
// offset applies. UInt32 travels in long_value, the other integers in
// int_value.
std::uint32_t DataTypeOf(const ValueRecord& record);
// The "Quality" property's code: 192 good, 64 stale (uncertain), 0 bad.
std::int32_t QualityCode(Quality q);

// The payloads. nowMs: the message's time (ms since 1970); seq: 0 to 255.
std::string NodeBirth(std::uint64_t bdSeq, std::int64_t nowMs);  // seq 0
// The last will: no seq.
std::string NodeDeath(std::uint64_t bdSeq, std::int64_t nowMs);
// Every metric of the device, with its name, alias, datatype and, when
// it has one, its unit ("engUnit"); its quality on every metric.
std::string DeviceBirth(const std::vector<ValueRecord>& records, int seq,
                        std::int64_t nowMs);
// The changes, by alias; historical: values sent later than they came.
std::string DeviceData(const std::vector<ValueRecord>& changes, int seq,
                       std::int64_t nowMs, bool historical = false);
std::string DeviceDeath(int seq, std::int64_t nowMs);

// A metric of a command (NCMD, DCMD) as read.
struct CommandMetric {
  std::string name;  // empty when it came by alias alone
  bool hasAlias = false;
  std::uint64_t alias = 0;
  bool isNull = false;
  bool isBoolean = false;
  bool boolean = false;
  bool isNumber = false;
  double number = 0;
  std::string digits;  // the number as its type writes it: "12.5"
  std::string type;    // what the value is, for a refusal: "a String"
};

// The metrics of a command's payload; false with a reason for bytes that
// are no payload.
bool ParseCommand(const std::string& payload,
                  std::vector<CommandMetric>* metrics, std::string* reason);
// Whether the metrics ask for a fresh birth (Node Control/Rebirth true).
bool AsksRebirth(const std::vector<CommandMetric>& metrics);

}  // namespace gateway::sparkplug

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_SPARKPLUG_SPARKPLUG_PAYLOAD_H
