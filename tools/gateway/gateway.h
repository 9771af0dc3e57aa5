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
#include "log_summary.h"
#include "mqtt.h"
#include "observer.h"
#include "poller.h"
#include "service.h"
#include "status_watch.h"

namespace gateway {

// The loop settings the configuration gives: a serving loop that
// reconnects, with one-shot reads and writes only.
host::LoopSettings LoopSettingsOf(const Config& config);

// The payloads, as the topics carry them.
std::string ValuePayload(const ValueRecord& r);
// A write's outcome on NAME/set/result, with the id its set carried.
std::string ResultPayload(const WriteOutcome& w, const std::string& id = "");

// A set payload: a number, or {"value": number} with an optional
// "id": "text" that its result carries back; the value, the number's text
// and the id. False with a reason for anything else; *id is set whenever
// the payload is an object whose id can be read.
bool ParseSetPayload(const std::string& payload, double* value,
                     std::string* number, std::string* id, std::string* reason);

// Whether the value lies within the variable's min and max and the frames
// can carry it; *sent is what they will carry (an ASCII write frame: the
// number rounded to one decimal on its own digits, as zumik-poll rounds a
// write), which must lie within min and max too. The reason when not.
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
  // The run ends for good: every value goes out stale and every station
  // offline, so that nothing the broker keeps says good once the gateway
  // is gone. The program's last word, the status, follows.
  void Stopped(double now);

  void Started(const host::RunInfo& info) override;
  void Exchanged(const host::ExchangeRecord& x) override;
  void VariableSettled(const host::VariableState&, int, double) override {}
  void JobFinished(const host::Job& job, double now) override;
  void LineLost(const std::string& device, const std::string& reason,
                bool reopening, double now) override;
  void LineBack(const std::string& device, double outageSeconds,
                double now) override;
  void Warning(const std::string& text) override;
  void RepeatedWarning(const std::string& kind,
                       const std::string& text) override;
  void Tick(double now) override;
  void Finish(double now) override;
  bool Broken() const override { return false; }

 private:
  // A variable: its configuration, its group, what was last published.
  struct Slot {
    const VariableConfig* config = nullptr;
    std::size_t group = 0;
    int readJob = 0;      // a read on its way, or 0
    double queuedAt = 0;  // of that read
    double lastWait = 0;  // from queued to settled, of the last read
    bool published = false;
    ValueRecord publishedRecord;
    double publishedAt = 0;
    // The sets' rate limit: a bucket of max_sets_per_s, refilled as time
    // passes.
    double setTokens = 0;
    double setTokensAt = -1;  // when last filled; -1: full
  };
  struct GroupState {
    double nextStart = 0;
    long overruns = 0;
    double warnedAt = -1;  // of the last overrun warning
  };
  // Where a set's result goes: its variable's result topic, or over MQTT
  // 5 the response topic the set named, with its correlation data; and
  // the id its payload carried.
  struct ResultRoute {
    std::string topic;
    std::string correlation;
    std::string id;
  };
  struct Pending {
    enum Kind { kRead, kWrite } kind = kRead;
    std::size_t slot = 0;
    double requested = 0;
    ResultRoute route;  // of a write
  };

  void HandleEvents(double now);
  void Connected(double now);
  std::string SetTopicName(const std::string& topic) const;
  std::string KindOf(const std::string& name) const;
  void HandleSet(const MqttEvent& e);
  void HandleLostSets(const MqttEvent& e);
  bool TakeSetToken(Slot& slot, double now);
  ResultRoute DefaultRoute(const std::string& name) const;
  bool RouteResult(const MqttEvent& e, const std::string& name,
                   ResultRoute* route, std::string* reason) const;
  void DropSet(const std::string& name);
  void RefuseSet(const ResultRoute& route, const std::string& name,
                 double requested, bool hasValue, const std::string& reason);
  void IgnoreRetainedSet(const ResultRoute& route, const std::string& name);
  void SendRefusal(const ResultRoute& route, const std::string& name,
                   double requested, bool hasValue, const std::string& reason);
  void PublishResult(const ResultRoute& route, const WriteOutcome& w);
  void PublishStatus(double now);
  void ActOn(const StatusWatch::Verdict& v, double now);
  void StartPasses(double now);
  void QueueRead(std::size_t slot, double now);
  void QueueReadBacks(double now);
  std::vector<double> ReadWaits(double now) const;
  void Overran(std::size_t group, long passes, double now);
  void AgeValues(double now);
  void CheckReload();
  void ClearTopicsLeftBehind(const Config& next);
  void Settle(std::size_t slot, ValueRecord record, double now, bool force);
  void PublishRecord(std::size_t slot, double now);
  void SetStatus(const std::string& status);
  void LineDown(const std::string& device, const std::string& reason,
                const std::string& why, double now);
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
  LogSummary log_;  // what a storm would repeat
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
  StatusWatch statusWatch_;
  // Sets on names longer than any variable's are dropped without a result
  // (whose topic would echo the name) and counted.
  std::size_t longestName_ = 0;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_GATEWAY_H
