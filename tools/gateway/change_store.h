// The value changes an output could not hand to the broker while it was
// away, kept in their order and handed back once it is there again, for
// the output to send marked historical (not retained): a subscriber gets
// every change, and old data never takes the place of a live retained
// value. Each output that publishes to the broker has one of its own, since
// each has a connection of its own to lose and win back.
//
// Bounded: in memory at most memory_mib, the oldest dropped first. With a
// file the changes go on to the disk (change_log.h), at most file_mib,
// the oldest dropped first there too, and memory holds those on their way
// to it only: a thread of the store's own writes them as they come and
// reads them back for sending, so that the exchange loop never waits for
// the disk. The file outlasts a restart: what a run kept and did not send
// is sent by the next. Sent changes are forgotten, and the file is emptied
// once all are; a run that ends cleanly leaves only what is still to be
// sent, one that crashes during a replay sends what it had sent of it
// again.
//
// The last change kept of a variable is often what the variable still
// reads when the broker is back, and the output publishes that live,
// retained, as it does every value on a connect: that change is not sent
// again as historical, so that each change arrives once.
//
// Everything but the thread is the exchange loop's.
#ifndef ZUMIK_TOOLS_GATEWAY_CHANGE_STORE_H
#define ZUMIK_TOOLS_GATEWAY_CHANGE_STORE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "change_log.h"
#include "config.h"
#include "mutex.h"
#include "output.h"

namespace gateway {

// A record as the store keeps it: its seq (the store's count of the
// changes it kept, from 1) and the record's fields, the variable by name.
std::string EncodeChange(const ValueRecord& r, std::uint64_t seq);
// False for bytes that are no change of this kind.
bool DecodeChange(const std::string& bytes, ValueRecord* r, std::uint64_t* seq);

class ChangeStore {
 public:
  // output: "mqtt", "sparkplug" (its file, messages, metrics). names: the
  // configuration's variables by index, which the records read back from
  // the file are given again by name.
  ChangeStore(const StoreConfig& config, const std::string& output,
              const std::vector<std::string>& names);
  ~ChangeStore();
  ChangeStore(const ChangeStore&) = delete;
  ChangeStore& operator=(const ChangeStore&) = delete;

  // Opens the file and reads back what an earlier run kept, and starts
  // the store's thread; false with why (the program stops).
  bool Open(std::string* error);

  // A variable's change, and whether the broker took it: one it did not
  // is kept.
  void Changed(const ValueRecord& record, bool taken);
  // The broker is there again and took the live records of these
  // variables (by index): the sending may start.
  void Connected(const std::vector<std::size_t>& live);
  // The broker is away: nothing more goes until it is back.
  void Disconnected();

  // The changes to send now, oldest first, at most `most`; fewer (none)
  // while the thread still reads them from the file, or while the broker
  // is away.
  std::vector<ValueRecord> Peek(std::size_t most);
  // The first n changes of the last Peek went out; the others go with the
  // next one. dropped: of those n, the output gave up (droppedOffline).
  void Sent(std::size_t n, std::size_t dropped = 0);
  // Whether changes wait to be sent.
  bool waiting() const;

  StoreCounts counts() const;
  // Tells the other outputs of the counts when they changed.
  void Tell(OutputHost& host, const Output& from);

  // The run ends: what memory holds goes to the file, which keeps only
  // what is still to be sent; the thread ends.
  void Finish();

 private:
  struct Item {
    ValueRecord record;
    std::uint64_t seq = 0;
    std::uint64_t end = 0;  // in the file: the offset after it
    // Read back for a variable the configuration no longer has: counted
    // by the thread, forgotten with the changes around it.
    bool gone = false;
  };

  void Serve();
  bool Work(std::vector<std::string>* batch, std::uint64_t forget,
            bool readAhead);
  void ReadAhead();
  void Problem(const std::string& text);
  bool IsSkip(const Item& item) const;
  bool Resolve(ValueRecord* record) const;
  std::size_t BytesOf(const ValueRecord& record) const;
  void PopMemory();

  const StoreConfig config_;
  const std::string output_;
  const std::string file_;
  const std::size_t mostMemory_;
  std::map<std::string, std::size_t> indexOf_;

  // The loop's own.
  std::uint64_t nextSeq_ = 1;
  // By index: the seq of its last change when that was kept, else 0.
  std::vector<std::uint64_t> lastSeq_;
  std::set<std::uint64_t> skips_;  // changes the live records carried
  bool connected_ = false;
  std::deque<Item> memory_;  // without a file: every change kept
  std::size_t memoryBytes_ = 0;
  std::vector<std::uint64_t> peekedEnds_;  // with a file: of the last Peek
  // Kept less sent, carried live and dropped by the loop; the thread's
  // drops are its own.
  StoreCounts counts_;
  StoreCounts told_;
  bool toldOnce_ = false;

  // With a file: its thread, and what it shares with the loop.
  ChangeLog log_;                // the thread's, once opened
  std::uint64_t openedEnd_ = 0;  // the records before were an earlier run's
  std::thread thread_;
  mutable Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::string> pending_ GUARDED_BY(mutex_);  // on the way to it
  std::size_t pendingBytes_ GUARDED_BY(mutex_) = 0;
  std::deque<Item> ready_ GUARDED_BY(mutex_);  // read back, to be sent
  // The end of the last change sent: the file forgets what lies before.
  std::uint64_t forget_ GUARDED_BY(mutex_) = 0;
  bool reading_ GUARDED_BY(mutex_) = false;  // read ahead for sending
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<long> droppedFile_{0};
  std::atomic<long> droppedUnknown_{0};
  // The thread's own: where the next read ahead starts, the problem told
  // last.
  std::uint64_t readFrom_ = 0;
  std::string problem_;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_CHANGE_STORE_H
