// The gateway's part of the exchange loop: it starts each poll group's
// passes on time, turns the answers into records and publishes them,
// takes the plant's writes from the broker and reports what it did to the
// observers. Everything here runs on the loop's thread, called by the
// host layer's Poller as its Reporter.
#ifndef ZUMIK_TOOLS_GATEWAY_GATEWAY_H
#define ZUMIK_TOOLS_GATEWAY_GATEWAY_H

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "mqtt.h"
#include "observer.h"
#include "poller.h"
#include "service.h"

namespace gateway {

// The loop settings the configuration gives: a serving loop that
// reconnects, with one-shot reads and writes only.
host::LoopSettings LoopSettingsOf(const Config& config);

// The payloads, as the topics carry them.
std::string ValuePayload(const ValueRecord& r);
// A write's outcome on NAME/set/result.
std::string ResultPayload(const WriteOutcome& w);

// A set payload: a number, or {"value": number}; the value and the
// number's text. False with a reason for anything else.
bool ParseSetPayload(const std::string& payload, double* value,
                     std::string* number, std::string* reason);

// Whether the value lies within the variable's min and max and the frames
// can carry it; *sent is what they will carry (an ASCII write frame: the
// number rounded to one decimal on its own digits, as zumik-poll rounds a
// write). The reason when not.
bool CheckWrite(const VariableConfig& v, bool binary, double value,
                const std::string& number, float* sent, std::string* reason);

// The flags the program's signal handlers set: SIGHUP asks for a reload,
// and the gateway ends the loop to apply a good one.
struct Signals {
  volatile sig_atomic_t* reload = nullptr;  // SIGHUP
  volatile sig_atomic_t* endRun = nullptr;  // ends Poller::Run
};

class Gateway : public host::Reporter {
 public:
  Gateway(const Config& config, host::Poller& poller, MqttClient& mqtt,
          ValueStore& store, const Signals& signals);

  void AddObserver(Observer* observer) { observers_.push_back(observer); }
  // The line is open for the run (Poller::OpenLine); it starts down.
  void SetLineUp(bool up);
  // The watchdog the loop keeps.
  void SetService(Service* service) { service_ = service; }
  // True when a good new configuration waits: the program applies it.
  bool reloadWanted() const { return reloadWanted_; }

  void Started(const host::RunInfo& info) override;
  void Exchanged(const host::ExchangeRecord& x) override;
  void VariableSettled(const host::VariableState&, int, double) override {}
  void JobFinished(const host::Job& job, double now) override;
  void LineLost(const std::string& device, const std::string& reason,
                bool reopening, double now) override;
  void LineBack(const std::string& device, double outageSeconds,
                double now) override;
  void Warning(const std::string& text) override;
  void Tick(double now) override;
  bool Broken() const override { return false; }

 private:
  // A variable: its configuration, its group, what was last published.
  struct Slot {
    const VariableConfig* config = nullptr;
    std::size_t group = 0;
    int readJob = 0;  // a read on its way, or 0
    bool published = false;
    ValueRecord publishedRecord;
    double publishedAt = 0;
  };
  struct GroupState {
    double nextStart = 0;
    long overruns = 0;
    double warnedAt = -1;  // of the last overrun warning
  };
  struct Pending {
    enum Kind { kRead, kWrite } kind = kRead;
    std::size_t slot = 0;
    double requested = 0;
  };

  void HandleEvents(double now);
  void Connected(double now);
  void HandleSet(const MqttEvent& e);
  void RefuseSet(const std::string& name, double requested, bool hasValue,
                 const std::string& reason);
  void StartPasses(double now);
  void QueueRead(std::size_t slot);
  void QueueReadBacks();
  void Overran(std::size_t group, long passes, double now);
  void AgeValues(double now);
  void CheckReload();
  void ClearTopicsLeftBehind(const Config& next);
  void Settle(std::size_t slot, ValueRecord record, double now, bool force);
  void PublishRecord(std::size_t slot, double now);
  void SetStation(int station, bool online);
  void PublishStation(int station);
  void WriteFinished(const Pending& p, const host::Job& job);
  std::string Topic(const std::string& tail) const {
    return config_.prefix + "/" + tail;
  }

  const Config& config_;
  host::Poller& poller_;
  MqttClient& mqtt_;
  ValueStore& store_;
  Signals signals_;
  Service* service_ = nullptr;
  std::vector<Observer*> observers_;
  std::vector<Slot> slots_;
  std::map<std::string, std::size_t> byName_;
  std::vector<GroupState> groups_;
  std::map<int, Pending> pending_;      // by job id
  std::vector<std::size_t> readBacks_;  // slots to read after a write
  std::map<int, int> stations_;         // -1 unknown, 0 offline, 1 online
  bool lineUp_ = false;
  bool started_ = false;
  bool reloadWanted_ = false;
  double lastAged_ = 0;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_GATEWAY_H
