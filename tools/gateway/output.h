// The seam between the polling core and everything that carries its values
// out (the MQTT topics, the web view, whatever comes next): one record per
// variable, the events of the exchange loop, and one write path back in.
//
// Threads. Every call of an Output is made on the exchange loop's thread,
// after the driver has returned, and every call of the OutputHost it was
// given must be made on that thread too. An output may format, keep a copy
// and queue a message to a thread of its own or of a library (a publish
// through MqttClient is an append to its outbox, which its network thread
// sends in bursts); it must not block, wait for the network or the disk,
// or take a lock another thread holds for long, or polling slows. An output
// that does more (a connection it dials, a file it writes) is wrapped in a
// QueuedOutput (queued_output.h), which hands it the events on a thread of
// its own through a bounded queue. An output that serves other threads (the
// web view's server) copies what they need under a lock of its own.
//
// Outputs are made before the core runs and live as long as it does; the
// core tells each of them of every event, in the order they were added.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUT_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "value_types.h"
#include "variables.h"

namespace gateway {

// How long an output's read waits for a gap between the core's own reads
// before it is refused.
constexpr double kOutputReadWaitSeconds = 10;

struct Config;
class LogSummary;

enum class Quality { kGood, kBad, kStale };

// A variable as the core last settled it; each output formats it itself.
struct ValueRecord {
  // The variable's place in the configuration, from 0, in the order of its
  // groups: an output keeps what it needs of each in an array.
  std::size_t index = 0;
  std::string name;
  int station = 0;
  std::string unit;
  bool hasValue = false;  // false until the first good answer
  // As read, before any formatting: the value in the plant's units, the
  // raw value of the type times scale plus offset.
  double value = 0;
  // When the read that gave the value was settled, in milliseconds since
  // 1970 (wall clock); 0 for a value never read.
  std::int64_t readMs = 0;
  Quality quality = Quality::kStale;
  std::string reason;  // why bad or stale; empty when good
  // How the registers read (float32 for every ASCII parameter), and
  // whether a scale or an offset applies: an integer type's value is then
  // no longer whole.
  ValueType type = ValueType::kFloat32;
  bool scaled = false;
};

class Output;

// What one exchange with the line settled.
struct ExchangeOutcome {
  int code = 0;            // the driver's result code
  double roundTripMs = 0;  // frame sent to answer in
  bool repeat = false;     // a bad answer the driver repeats
  int station = 0;
  // The output whose read or write the exchange served, with its handle;
  // null for the core's own reads.
  const Output* by = nullptr;
  std::uint64_t reply = 0;
  // The frame and its answer as they went over the line, valid during the
  // call; when the frame went out, in seconds since 1970.
  std::string_view sent = {};
  std::string_view answer = {};
  double sentAt = 0;
};

// A write the plant asks for, refused or done. Every write an output asks
// for has exactly one outcome, which every output is told of (the web
// view counts them); `by` and `reply` tell the output that asked which of
// its requests it answers.
struct WriteOutcome {
  std::string name;
  bool ok = false;
  double requested = 0;
  double sent = 0;     // what the frame carried, when ok, in the plant's units
  std::string reason;  // why not, when refused or failed
  // The driver's result code of the exchange that settled it; 0 for a
  // write that never went out (refused, replaced, not taken).
  int code = 0;
  const Output* by = nullptr;
  std::uint64_t reply = 0;
  ValueType type = ValueType::kFloat32;  // of the variable, for `sent`
};

// A write of a named variable, as an output asks the core for it.
struct WriteRequest {
  std::string name;
  double value = 0;
  // The number as it came, whose digits an ASCII write frame rounds.
  std::string number;
  // The output's own reason to refuse the request (a payload it cannot
  // read), which the core gives once the variable is known and writable.
  std::string refusal;
  // Opaque to the core, handed back in the outcome: where the output sends
  // the answer (a response topic and its correlation data, an id).
  std::uint64_t reply = 0;
};

// A read of any registers of any station, as an output asks the core for
// it outside the poll groups (a tool's read through the lent line).
struct ReadRequest {
  host::Variable var;       // its label names it in the driver's cache
  std::uint64_t reply = 0;  // opaque to the core, handed back
};

// A read's outcome, told to the output that asked for it alone.
struct ReadOutcome {
  bool ok = false;
  int code = 0;        // of the exchange that settled it; 0: never sent
  std::string bytes;   // the value bytes, as the driver delivers them
  std::string reason;  // why not, when refused or failed
  std::uint64_t reply = 0;
};

// What an output's store of the changes the broker could not take
// (change_store.h) holds now and did so far.
struct StoreCounts {
  long kept = 0;      // waiting to be sent
  long replayed = 0;  // sent, marked historical
  // Dropped: the oldest, for want of room in memory or in the file; read
  // back from the file for a variable the configuration no longer has;
  // of a station whose Sparkplug device is not born when they are sent.
  long droppedMemory = 0, droppedFile = 0, droppedUnknown = 0,
       droppedOffline = 0;
};

// What an output tells the others through the core (OutputHost::Tell):
// the broker's connection, a record it sent, a request it dropped, what a
// tool did through the lent line.
struct OutputNotice {
  enum Kind {
    kBrokerConnected,
    kBrokerDisconnected,  // text: why
    kPublished,           // record: what went out
    kSetDropped,          // a request dropped without an outcome
    kQueueOverflow,       // events a queued output had no room for; count
    kBrokerGaveUp,        // messages the broker's full outbox gave up; count
    kLentExchange,        // an exchange of the lent line; seconds: its time
    kLentRequest,         // a request of the lent line settled; text: result
    kLentClients,         // tools connected to the lent line now; count
    kLentClientDropped,   // a tool's connection ended; text: why
    kStore,               // text: the output ("mqtt"); store: its counts
  } kind = kPublished;
  std::string text;
  const ValueRecord* record = nullptr;
  StoreCounts store;  // a copy: a queued output reads it later
  long count = 1;
  double seconds = 0;
};

// The core, as its outputs see it.
class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // Checks the request as it checks every write (the variable named and
  // writable, the output's refusal, min and max and what the frames carry,
  // the line, the rate limit) and queues it; the outcome comes back once,
  // now or when the line has done it, through WriteDone.
  virtual void Write(Output& from, const WriteRequest& request) = 0;
  // Queues a read of any registers, refused at once while the line is
  // down. The poll groups keep the line first: an output's reads go out
  // one at a time, only while none of the core's own reads waits, and one
  // that finds no such gap within kOutputReadWaitSeconds is refused. The
  // outcome comes back once, through the asker's ReadDone.
  virtual void Read(Output& from, const ReadRequest& request) = 0;
  // An outcome the output settled itself, without the core (a request it
  // cannot hand on, such as one whose answer it cannot address): every
  // output hears of it as of any other. Logged as the core logs its
  // refusals unless the output has told it in words of its own (logged).
  virtual void Settled(const WriteOutcome& outcome, bool logged) = 0;
  // Tells the other outputs (not the sender).
  virtual void Tell(const Output& from, const OutputNotice& notice) = 0;
  // Seconds of the loop's clock, as Poll has them; on any thread.
  virtual double Now() const = 0;
  // The summaries of repeated events in the log, which the core flushes:
  // an output's storms share them with the core's.
  virtual LogSummary& log() = 0;
};

// Defaults do nothing, so an output overrides what it needs.
class Output {
 public:
  virtual ~Output() = default;

  // Before the run: the core to ask for writes; false with a reason when
  // the output cannot work (the program stops).
  virtual bool Start(OutputHost& /*host*/, std::string* /*error*/) {
    return true;
  }
  // Called on every turn of the loop, at least every 50 ms: the time to
  // take what came in (requests to write) and to send what is due.
  virtual void Poll(double /*now*/) {}

  // A variable's record changed (value, quality or reason): published by
  // outputs that send changes.
  virtual void ValueChanged(const ValueRecord& /*record*/) {}
  // A variable was read again without a change worth publishing (none, or
  // one within its deadband): the record carries this read's time.
  virtual void ValueRefreshed(const ValueRecord& /*record*/) {}
  // The station's answers turned good (online) or failed (offline), as its
  // last answer, repeats aside, was; told once per change.
  virtual void StationChanged(int /*station*/, bool /*online*/) {}
  // The station answered well; ms: the wall-clock time of the answer.
  virtual void StationAnswered(int /*station*/, std::int64_t /*ms*/) {}
  virtual void LineUp(const std::string& /*line*/) {}
  virtual void LineDown(const std::string& /*line*/,
                        const std::string& /*reason*/) {}
  virtual void Exchanged(const ExchangeOutcome& /*outcome*/) {}
  // Every write's outcome, whichever output asked for it.
  virtual void WriteDone(const WriteOutcome& /*outcome*/) {}
  // The outcome of a read this output asked for (OutputHost::Read).
  virtual void ReadDone(const ReadOutcome& /*outcome*/) {}
  // A pass of the group (index in the configuration, from 0) was due
  // while the last one was still on its way; overruns: so far, in all.
  virtual void GroupOverrun(std::size_t /*group*/, long /*overruns*/) {}
  // What another output told (OutputHost::Tell).
  virtual void Told(const OutputNotice& /*notice*/) {}

  // A good new configuration replaces the running one: what the output
  // keeps outside the process (retained topics) that `next` leaves behind
  // is taken away now, before the restart.
  virtual void Reloading(const Config& /*next*/) {}
  // The run ended: for a reload (the process starts again with the new
  // configuration) or for good, after every record went out stale and
  // every station offline. The output says its last word and lets go.
  virtual void Finish(bool /*reloading*/) {}
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUT_H
