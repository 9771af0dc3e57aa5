// The line as a Sparkplug B edge node (spBv1.0/GROUP/.../NODE) with a
// device per station (station1, station2, ...), on a connection of its own
// to the broker, since the node's death is that connection's last will.
//
// On every connect: NBIRTH (bdSeq, Node Control/Rebirth) and a DBIRTH of
// every station online, each metric with its name, alias, datatype and
// quality; then DDATA with each change by alias, DDEATH when a station
// goes offline and DBIRTH when it is back. seq runs 0 to 255 over every
// message of a birth's session; NDEATH, the will, carries the connection's
// bdSeq and is sent before a stop. An NCMD of Node Control/Rebirth true
// gives a fresh NBIRTH and the DBIRTHs; a DCMD writes its metrics through
// the core's checks, as any set.
//
// With a store_and_forward section the changes of the devices born (the
// stations online) that the broker did not take are kept (change_store.h)
// and sent once the node is born again: DDATA after the births, each
// metric with its time of read and is_historical. A device not born by
// then has its changes given up, counted.
//
// It runs on the exchange loop's thread, as the JSON output does: a
// publish is an append to libmosquitto's queue.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_SPARKPLUG_SPARKPLUG_OUTPUT_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_SPARKPLUG_SPARKPLUG_OUTPUT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "change_store.h"
#include "config.h"
#include "given_up.h"
#include "mqtt.h"
#include "output.h"
#include "sparkplug_payload.h"

namespace gateway {

class SparkplugOutput : public Output {
 public:
  explicit SparkplugOutput(const Config& config);

  // Connects; false when the broker settings are unusable.
  bool Start(OutputHost& host, std::string* error) override;
  void Poll(double now) override;
  void ValueChanged(const ValueRecord& record) override;
  void ValueRefreshed(const ValueRecord& record) override;
  void StationChanged(int station, bool online) override;
  void Exchanged(const ExchangeOutcome& outcome) override;
  void Finish(bool reloading) override;

 private:
  // A station as a device: its metrics (indexes of records_), whether
  // the line says it is online and whether this session has its birth.
  struct Device {
    std::string id;
    std::vector<std::size_t> metrics;
    bool online = false;
    bool born = false;
  };

  void HandleEvents();
  void Connected(unsigned long attempt);
  void Lost(const std::string& why);
  void Births();
  void Birth(Device& device);
  void HandleCommand(const MqttEvent& e);
  bool ReadCommand(const MqttEvent& e,
                   std::vector<sparkplug::CommandMetric>* metrics);
  void DeviceCommand(const MqttEvent& e, const std::string& deviceId);
  void WriteMetric(const Device& device,
                   const sparkplug::CommandMetric& metric);
  const ValueRecord* MetricOf(const Device& device,
                              const sparkplug::CommandMetric& metric) const;
  void Refuse(const std::string& name, const std::string& reason);
  void Ignore(const std::string& kind, const std::string& text);
  bool Publish(const std::string& topic, const std::string& payload);
  void Replay();
  int NextSeq();
  std::string Topic(const char* type, const std::string& device = "") const;

  const Config& config_;
  MqttClient mqtt_;
  OutputHost* host_ = nullptr;
  std::vector<ValueRecord> records_;  // by index
  std::map<int, Device> devices_;     // by station
  bool born_ = false;                 // NBIRTH sent on this connection
  std::uint64_t bdSeq_ = 0;
  int seq_ = 0;  // of the next message
  GivenUpTeller givenUp_{"Sparkplug node"};
  std::unique_ptr<ChangeStore> store_;  // with store_and_forward
  // When the outbox's give-ups and the store's counts were told last.
  double lastTold_ = 0;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_SPARKPLUG_SPARKPLUG_OUTPUT_H
