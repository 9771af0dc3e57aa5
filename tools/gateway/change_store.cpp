#include "change_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <system_error>

#include "log.h"
#include "log_summary.h"

namespace gateway {

namespace {

constexpr std::uint8_t kChangeVersion = 1;
// What a change costs in memory beside its texts: the record, the queue's
// share.
constexpr std::size_t kItemOverhead = 160;
// The records read back ahead of the sending, and how many bytes of them
// a read takes at once.
constexpr std::size_t kReadAheadRecords = 4096;
constexpr std::size_t kReadBytes = 256 * 1024;
// The changes written since the last sync reach the disk within this: what
// a power loss can cost.
constexpr double kSyncSeconds = 1.0;
// After a failed write the thread tries again after this.
constexpr double kRetrySeconds = 1.0;

void Put(std::string* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(char((v >> (8 * i)) & 0xff));
}

void PutText(std::string* out, const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 0xffff);
  Put(out, n, 2);
  out->append(text, 0, n);
}

// Reads the encoding back, every read within the bytes.
class Cursor {
 public:
  explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
  bool Take(int n, std::uint64_t* v) {
    if (at_ + std::size_t(n) > bytes_.size()) return false;
    *v = 0;
    for (int i = n - 1; i >= 0; --i)
      *v = (*v << 8) | static_cast<unsigned char>(bytes_[at_ + std::size_t(i)]);
    at_ += std::size_t(n);
    return true;
  }
  bool Text(std::string* text) {
    std::uint64_t n = 0;
    if (!Take(2, &n) || at_ + n > bytes_.size()) return false;
    text->assign(bytes_, at_, std::size_t(n));
    at_ += std::size_t(n);
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

std::size_t MiB(int n) { return std::size_t(n) << 20; }

}  // namespace

std::string EncodeChange(const ValueRecord& r, std::uint64_t seq) {
  std::string out;
  out.reserve(48 + r.name.size() + r.unit.size() + r.reason.size());
  Put(&out, kChangeVersion, 1);
  Put(&out, seq, 8);
  Put(&out, std::uint64_t(r.readMs), 8);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &r.value, sizeof bits);
  Put(&out, bits, 8);
  Put(&out, (r.hasValue ? 1u : 0u) | (r.scaled ? 2u : 0u), 1);
  Put(&out, std::uint64_t(r.quality), 1);
  Put(&out, std::uint64_t(r.type), 1);
  Put(&out, std::uint32_t(r.station), 4);
  PutText(&out, r.name);
  PutText(&out, r.unit);
  PutText(&out, r.reason);
  return out;
}

bool DecodeChange(const std::string& bytes, ValueRecord* r,
                  std::uint64_t* seq) {
  Cursor c(bytes);
  std::uint64_t version = 0, readMs = 0, bits = 0, flags = 0, quality = 0,
                type = 0, station = 0;
  if (!c.Take(1, &version) || version != kChangeVersion || !c.Take(8, seq) ||
      !c.Take(8, &readMs) || !c.Take(8, &bits) || !c.Take(1, &flags) ||
      !c.Take(1, &quality) || !c.Take(1, &type) || !c.Take(4, &station) ||
      !c.Text(&r->name) || !c.Text(&r->unit) || !c.Text(&r->reason) ||
      !c.done())
    return false;
  if (flags > 3 || quality > std::uint64_t(Quality::kStale) ||
      type > std::uint64_t(ValueType::kBool) || r->name.empty())
    return false;
  r->readMs = std::int64_t(readMs);
  std::memcpy(&r->value, &bits, sizeof bits);
  r->hasValue = (flags & 1) != 0;
  r->scaled = (flags & 2) != 0;
  r->quality = Quality(quality);
  r->type = ValueType(type);
  r->station = int(std::int32_t(std::uint32_t(station)));
  return true;
}

ChangeStore::ChangeStore(const StoreConfig& config, const std::string& output,
                         const std::vector<std::string>& names)
    : config_(config),
      output_(output),
      file_(StoreFileOf(config, output)),
      mostMemory_(MiB(config.memoryMiB)),
      lastSeq_(names.size(), 0) {
  for (std::size_t i = 0; i < names.size(); ++i) indexOf_[names[i]] = i;
}

ChangeStore::~ChangeStore() { Finish(); }

bool ChangeStore::Open(std::string* error) {
  if (file_.empty()) return true;
  if (!log_.Open(file_, MiB(config_.fileMiB), error)) return false;
  if (log_.cutBytes() > 0)
    Log(LOG_WARNING, "store: " + file_ + " ended in a record cut short (" +
                         std::to_string(log_.cutBytes()) +
                         " bytes, a write a crash or a power loss cut "
                         "short): cut off, the changes before it kept");
  if (log_.records() > 0)
    Log(LOG_INFO, "store: " + CountText(log_.records()) +
                      " changes kept by an earlier run in " + file_ +
                      ", sent once the broker is there");
  openedEnd_ = log_.end();
  readFrom_ = log_.begin();
  {
    const Lock lock(mutex_);
    forget_ = log_.begin();
  }
  counts_.kept = log_.records();
  try {
    thread_ = std::thread(&ChangeStore::Serve, this);
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the store's thread: ") + e.what();
    return false;
  }
  return true;
}

std::size_t ChangeStore::BytesOf(const ValueRecord& r) const {
  return kItemOverhead + r.name.size() + r.unit.size() + r.reason.size();
}

void ChangeStore::PopMemory() {
  memoryBytes_ -= BytesOf(memory_.front().record);
  memory_.pop_front();
}

void ChangeStore::Changed(const ValueRecord& record, bool taken) {
  if (record.index >= lastSeq_.size()) return;
  if (taken) {
    lastSeq_[record.index] = 0;
    return;
  }
  const std::uint64_t seq = nextSeq_++;
  lastSeq_[record.index] = seq;
  ++counts_.kept;
  long dropped = 0;
  if (file_.empty()) {
    Item item;
    item.record = record;
    item.seq = seq;
    memoryBytes_ += BytesOf(record);
    memory_.push_back(std::move(item));
    for (; memoryBytes_ > mostMemory_ && !memory_.empty(); ++dropped)
      PopMemory();
  } else {
    std::string bytes = EncodeChange(record, seq);
    {
      const Lock lock(mutex_);
      pendingBytes_ += bytes.size() + kItemOverhead;
      pending_.push_back(std::move(bytes));
      for (; pendingBytes_ > mostMemory_ && !pending_.empty(); ++dropped) {
        pendingBytes_ -= pending_.front().size() + kItemOverhead;
        pending_.pop_front();
      }
    }
    wake_.notify_one();
  }
  counts_.kept -= dropped;
  counts_.droppedMemory += dropped;
}

void ChangeStore::Connected(const std::vector<std::size_t>& live) {
  for (std::size_t i : live)
    if (i < lastSeq_.size() && lastSeq_[i] != 0) {
      skips_.insert(lastSeq_[i]);
      lastSeq_[i] = 0;
    }
  connected_ = true;
  if (file_.empty()) return;
  {
    const Lock lock(mutex_);
    reading_ = true;
  }
  wake_.notify_one();
}

void ChangeStore::Disconnected() {
  connected_ = false;
  if (file_.empty()) return;
  const Lock lock(mutex_);
  reading_ = false;
}

// A change the live record of its variable carried once the broker was
// back: it went out then. Changes read back from an earlier run's file
// have seqs of that run.
bool ChangeStore::IsSkip(const Item& item) const {
  if (!file_.empty() && item.end <= openedEnd_) return false;
  return skips_.count(item.seq) > 0;
}

std::vector<ValueRecord> ChangeStore::Peek(std::size_t most) {
  std::vector<ValueRecord> out;
  peekedEnds_.clear();
  if (!connected_) return out;
  // The changes carried live leave from the front; one further on stops
  // the changes handed out before it.
  if (file_.empty()) {
    for (; !memory_.empty() && IsSkip(memory_.front()); --counts_.kept) {
      skips_.erase(memory_.front().seq);
      PopMemory();
    }
    for (const Item& item : memory_) {
      if (out.size() >= most || IsSkip(item)) break;
      out.push_back(item.record);
    }
  } else {
    const Lock lock(mutex_);
    while (!ready_.empty() && (ready_.front().gone || IsSkip(ready_.front()))) {
      if (!ready_.front().gone) {
        skips_.erase(ready_.front().seq);
        --counts_.kept;
      }
      forget_ = ready_.front().end;
      ready_.pop_front();
    }
    for (const Item& item : ready_) {
      if (out.size() >= most || IsSkip(item)) break;
      if (item.gone) continue;  // Sent passes it with those around it
      out.push_back(item.record);
      peekedEnds_.push_back(item.end);
    }
  }
  if (out.empty() && counts().kept == 0) skips_.clear();
  return out;
}

void ChangeStore::Sent(std::size_t n, std::size_t dropped) {
  if (n == 0) return;
  dropped = std::min(n, dropped);
  counts_.replayed += long(n - dropped);
  counts_.droppedOffline += long(dropped);
  counts_.kept -= long(n);
  if (file_.empty()) {
    for (std::size_t i = 0; i < n && !memory_.empty(); ++i) PopMemory();
    return;
  }
  if (peekedEnds_.empty()) return;
  {
    // By their place: the thread may have dropped some of those peeked.
    const std::uint64_t upTo = peekedEnds_[std::min(n, peekedEnds_.size()) - 1];
    const Lock lock(mutex_);
    // Unknown ones right after them go too.
    std::uint64_t forget = upTo;
    while (!ready_.empty() &&
           (ready_.front().end <= upTo || ready_.front().gone)) {
      forget = std::max(forget, ready_.front().end);
      ready_.pop_front();
    }
    forget_ = std::max(forget_, forget);
  }
  wake_.notify_one();
}

bool ChangeStore::waiting() const { return counts().kept > 0; }

StoreCounts ChangeStore::counts() const {
  StoreCounts c = counts_;
  c.droppedFile = droppedFile_;
  c.droppedUnknown = droppedUnknown_;
  c.kept = std::max(0L, c.kept - c.droppedFile - c.droppedUnknown);
  return c;
}

void ChangeStore::Tell(OutputHost& host, const Output& from) {
  const StoreCounts c = counts();
  if (toldOnce_ && c.kept == told_.kept && c.replayed == told_.replayed &&
      c.droppedMemory == told_.droppedMemory &&
      c.droppedFile == told_.droppedFile &&
      c.droppedUnknown == told_.droppedUnknown &&
      c.droppedOffline == told_.droppedOffline)
    return;
  told_ = c;
  toldOnce_ = true;
  OutputNotice n;
  n.kind = OutputNotice::kStore;
  n.text = output_;
  n.store = told_;
  host.Tell(from, n);
}

void ChangeStore::Finish() {
  if (!thread_.joinable()) return;
  {
    const Lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds));
}

}  // namespace

// The thread: what the loop kept goes to the file, what was sent is
// forgotten, and while the broker is there the file is read ahead of the
// sending; the file is synced within kSyncSeconds of a write. On the way
// out, what is left goes to the file, without what was sent.
void ChangeStore::Serve() {
  Clock::time_point syncBy = Clock::time_point::max();
  bool retry = false;
  for (;;) {
    std::vector<std::string> batch;
    std::uint64_t forget = 0;
    bool readAhead = false, stop = false;
    {
      Lock lock(mutex_);
      const auto due = [this, &retry]() REQUIRES(mutex_) {
        return stopping_ || (!pending_.empty() && !retry) ||
               forget_ > log_.begin() ||
               (reading_ && ready_.size() < kReadAheadRecords / 2 &&
                readFrom_ < log_.end());
      };
      const Clock::time_point until = retry ? After(kRetrySeconds) : syncBy;
      if (until == Clock::time_point::max())
        wake_.wait(lock, due);
      else
        wake_.wait_until(lock, until, due);
      retry = false;
      batch.assign(std::make_move_iterator(pending_.begin()),
                   std::make_move_iterator(pending_.end()));
      pending_.clear();
      pendingBytes_ = 0;
      forget = forget_;
      readAhead = reading_ && ready_.size() < kReadAheadRecords;
      stop = stopping_;
    }
    const bool wrote = !batch.empty();
    if (!Work(&batch, forget, readAhead && !stop)) {
      // The disk refused: the changes wait in memory, within its bound.
      const Lock lock(mutex_);
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        pendingBytes_ += it->size() + kItemOverhead;
        pending_.push_front(std::move(*it));
      }
      retry = true;
    }
    if (wrote && syncBy == Clock::time_point::max())
      syncBy = After(kSyncSeconds);
    std::string error;
    if ((stop || Clock::now() >= syncBy) &&
        syncBy != Clock::time_point::max()) {
      if (!log_.Sync(&error)) Problem(error);
      syncBy = Clock::time_point::max();
    }
    if (!stop) continue;
    // What is left of memory did not go in when the disk refused.
    if (!retry && (!log_.Compact(&error) || !log_.Sync(&error))) Problem(error);
    return;
  }
}

// One turn of the thread; false when the batch could not be written.
bool ChangeStore::Work(std::vector<std::string>* batch, std::uint64_t forget,
                       bool readAhead) {
  std::string error;
  if (forget > log_.begin() && !log_.Forget(forget, &error)) Problem(error);
  if (!batch->empty()) {
    long dropped = 0;
    if (!log_.Append(*batch, &dropped, &error)) {
      Problem(error);
      return false;
    }
    droppedFile_ += dropped;
    batch->clear();
    // A rewrite may have dropped changes already read back.
    const Lock lock(mutex_);
    while (!ready_.empty() && ready_.front().end <= log_.begin())
      ready_.pop_front();
    if (readFrom_ < log_.begin()) readFrom_ = log_.begin();
  }
  if (!problem_.empty() && error.empty()) {
    Log(LOG_INFO, "store: " + file_ + " works again");
    problem_.clear();
  }
  if (readAhead) ReadAhead();
  return true;
}

// Reads the next changes from the file for the loop to send.
void ChangeStore::ReadAhead() {
  if (readFrom_ >= log_.end()) return;
  std::vector<ChangeLog::Entry> entries;
  std::string error;
  if (!log_.Read(readFrom_, kReadBytes, &entries, &error)) {
    Problem(error);
    return;
  }
  std::vector<Item> items;
  items.reserve(entries.size());
  for (ChangeLog::Entry& e : entries) {
    readFrom_ = e.end;
    Item item;
    item.end = e.end;
    if (!DecodeChange(e.bytes, &item.record, &item.seq) ||
        !Resolve(&item.record)) {
      ++droppedUnknown_;
      item.gone = true;
    }
    items.push_back(std::move(item));
  }
  const Lock lock(mutex_);
  // Of a read that brought only unknown ones, with none waiting before
  // them, the loop has nothing to send: they are forgotten at once.
  if (ready_.empty() && std::all_of(items.begin(), items.end(),
                                    [](const Item& i) { return i.gone; })) {
    forget_ = std::max(forget_, readFrom_);
    return;
  }
  for (Item& item : items) ready_.push_back(std::move(item));
}

// A change read back names its variable: its index in this
// configuration, or false for a variable it no longer has.
bool ChangeStore::Resolve(ValueRecord* record) const {
  const auto found = indexOf_.find(record->name);
  if (found == indexOf_.end()) return false;
  record->index = found->second;
  return true;
}

void ChangeStore::Problem(const std::string& text) {
  if (text == problem_) return;
  problem_ = text;
  Log(LOG_WARNING, "store: " + text +
                       "; the changes wait in memory (told again when the "
                       "reason changes)");
}

}  // namespace gateway
