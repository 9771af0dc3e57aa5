// The store of the changes the broker could not take, in the process: its
// file read back after a crash cut a record short or the disk spoilt one,
// after a restart, at its size; what it refuses to open; the memory's
// bound, the oldest dropped first; the change the live record carried on
// a connect not sent again.
#include "change_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "change_log.h"
#include "child_process.h"

namespace gateway {
namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;

const std::size_t kHeaderBytes = std::string(ChangeLog::kHeader).size();

std::string RecordText(int i) { return "change " + std::to_string(i); }

std::vector<std::string> Records(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(RecordText(i));
  return out;
}

std::vector<std::string> ReadAll(ChangeLog& log) {
  std::vector<ChangeLog::Entry> entries;
  std::string error;
  EXPECT_TRUE(log.Read(0, std::size_t(-1), &entries, &error)) << error;
  std::vector<std::string> out;
  for (const ChangeLog::Entry& e : entries) out.push_back(e.bytes);
  return out;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(fd);
}

class ChangeLogFile : public ::testing::Test {
 protected:
  // Three records written by a run that ended.
  void WriteThree() {
    ChangeLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path_, 1 << 20, &error)) << error;
    long dropped = 0;
    ASSERT_TRUE(log.Append(Records(0, 3), &dropped, &error)) << error;
    EXPECT_EQ(dropped, 0);
  }
  ScratchDir dir_{"zumik-change-log"};
  const std::string path_ = dir_.File("line1.queue");
};

TEST_F(ChangeLogFile, ARestartReadsBackWhatTheLastRunWrote) {
  WriteThree();
  ChangeLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path_, 1 << 20, &error)) << error;
  EXPECT_EQ(log.records(), 3);
  EXPECT_EQ(log.cutBytes(), 0u);
  EXPECT_EQ(ReadAll(log), Records(0, 3));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A crash mid-write leaves a record cut short; a disk that spoilt bytes, a
// record whose check does not match or whose length is beyond any. The
// records before the bad one are kept, the rest is cut off, and the log
// goes on after them.
TEST_F(ChangeLogFile, ABadRecordEndsTheLogAndWhatFollowsIsCutOff) {
  const std::size_t frame = FramedRecord(RecordText(0)).size();
  struct Case {
    const char* what;
    std::function<void(std::string*)> spoil;
    int kept;
  };
  const Case cases[] = {
      {"the last record cut short",
       [](std::string* b) { b->resize(b->size() - 3); }, 2},
      {"the last record's frame cut short",
       [&](std::string* b) { b->resize(b->size() - frame + 5); }, 2},
      {"a byte of the second record's bytes changed",
       [&](std::string* b) { (*b)[kHeaderBytes + frame + 9] ^= 0x20; }, 1},
      {"the first record's check changed",
       [](std::string* b) { (*b)[kHeaderBytes + 5] ^= 0x01; }, 0},
      {"the third record's length beyond any",
       [&](std::string* b) { (*b)[kHeaderBytes + 2 * frame + 3] = 0x7f; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path_.c_str());
    WriteThree();
    std::string bytes = ReadFile(path_);
    c.spoil(&bytes);
    WriteBytes(path_, bytes);
    {
      ChangeLog log;
      std::string error;
      ASSERT_TRUE(log.Open(path_, 1 << 20, &error)) << error;
      EXPECT_EQ(log.records(), c.kept);
      EXPECT_GT(log.cutBytes(), 0u);
      EXPECT_EQ(SizeOf(path_),
                off_t(kHeaderBytes + std::size_t(c.kept) * frame));
      long dropped = 0;
      ASSERT_TRUE(log.Append({"after"}, &dropped, &error)) << error;
    }
    ChangeLog again;
    std::string error;
    ASSERT_TRUE(again.Open(path_, 1 << 20, &error)) << error;
    std::vector<std::string> expected = Records(0, c.kept);
    expected.push_back("after");
    EXPECT_EQ(ReadAll(again), expected);
    EXPECT_EQ(again.cutBytes(), 0u);
  }
}

// A file cut in its header was made by a run stopped at once: it starts
// anew. One that holds anything else is no log of ours and is left alone.
TEST_F(ChangeLogFile, AHeaderCutShortStartsAnewAnotherFileIsLeftAlone) {
  WriteBytes(path_, std::string(ChangeLog::kHeader, 7));
  {
    ChangeLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path_, 1 << 20, &error)) << error;
    EXPECT_EQ(log.records(), 0);
  }
  EXPECT_EQ(ReadFile(path_), ChangeLog::kHeader);
  WriteBytes(path_, "root:x:0:0:root:/root:/bin/bash\n");
  ChangeLog log;
  std::string error;
  EXPECT_FALSE(log.Open(path_, 1 << 20, &error));
  EXPECT_NE(error.find("something else"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(path_), "root:x:0:0:root:/root:/bin/bash\n");
}

// What lies at the path decides nothing: a symlink is not followed, a
// second link, a directory or a FIFO are refused, and a second gateway
// on the same file too.
TEST_F(ChangeLogFile, WhatLiesAtThePathIsRefusedUnlessALogOfItsOwn) {
  const std::string target = dir_.File("target");
  WriteBytes(target, "");
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* error;
  };
  const Case cases[] = {
      {"a symlink",
       [&] { ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0); },
       "symlink"},
      {"a second link",
       [&] { ASSERT_EQ(::link(target.c_str(), path_.c_str()), 0); }, "links"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); },
       "no regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path_.c_str());
    c.make();
    ChangeLog log;
    std::string error;
    EXPECT_FALSE(log.Open(path_, 1 << 20, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_EQ(ReadFile(target), "");
  ::unlink(path_.c_str());
  ChangeLog first, second;
  std::string error;
  ASSERT_TRUE(first.Open(path_, 1 << 20, &error)) << error;
  EXPECT_FALSE(second.Open(path_, 1 << 20, &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// At its size the oldest records leave first, the file stays within it,
// and what is kept is the newest, in order, read back after a restart.
TEST_F(ChangeLogFile, AtItsSizeTheOldestRecordsAreDropped) {
  const std::uint64_t most = 2048;
  std::vector<std::string> all;
  long dropped = 0;
  {
    ChangeLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path_, most, &error)) << error;
    for (int i = 0; i < 200; i += 10) {
      const std::vector<std::string> batch = Records(i, i + 10);
      all.insert(all.end(), batch.begin(), batch.end());
      ASSERT_TRUE(log.Append(batch, &dropped, &error)) << error;
      ASSERT_LE(std::uint64_t(SizeOf(path_)), most);
    }
    EXPECT_EQ(log.records() + dropped, 200);
  }
  EXPECT_GT(dropped, 0);
  ChangeLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path_, most, &error)) << error;
  EXPECT_EQ(ReadAll(log),
            std::vector<std::string>(all.begin() + dropped, all.end()));
}

// Records sent are forgotten: read from where the sending is, once all
// are the file holds its header only, and a restart sends none again.
TEST_F(ChangeLogFile, ForgottenRecordsAreNotReadBack) {
  ChangeLog log;
  std::string error;
  ASSERT_TRUE(log.Open(path_, 1 << 20, &error)) << error;
  long dropped = 0;
  ASSERT_TRUE(log.Append(Records(0, 4), &dropped, &error)) << error;
  std::vector<ChangeLog::Entry> entries;
  ASSERT_TRUE(log.Read(0, std::size_t(-1), &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 4u);
  ASSERT_TRUE(log.Forget(entries[1].end, &error)) << error;
  EXPECT_EQ(log.records(), 2);
  EXPECT_EQ(ReadAll(log), Records(2, 4));
  ASSERT_TRUE(log.Compact(&error)) << error;
  EXPECT_EQ(ReadAll(log), Records(2, 4));
  EXPECT_EQ(SizeOf(path_),
            off_t(kHeaderBytes + FramedRecord(RecordText(2)).size() * 2));
  ASSERT_TRUE(log.Forget(log.end(), &error)) << error;
  EXPECT_EQ(SizeOf(path_), off_t(kHeaderBytes));
  ASSERT_TRUE(log.Append({"next"}, &dropped, &error)) << error;
  EXPECT_EQ(ReadAll(log), std::vector<std::string>{"next"});
}

ValueRecord Change(std::size_t index, const std::string& name, int i) {
  ValueRecord r;
  r.index = index;
  r.name = name;
  r.station = 1;
  r.unit = "degC";
  r.hasValue = true;
  r.value = 20 + i * 0.5;
  r.readMs = 1700000000000 + i;
  r.quality = Quality::kGood;
  return r;
}

std::vector<std::int64_t> TimesOf(const std::vector<ValueRecord>& records) {
  std::vector<std::int64_t> out;
  for (const ValueRecord& r : records) out.push_back(r.readMs);
  return out;
}

std::vector<std::int64_t> Times(int from, int to) {
  std::vector<std::int64_t> out;
  for (int i = from; i < to; ++i) out.push_back(1700000000000 + i);
  return out;
}

// What the store hands out once the thread has read it from the file.
std::vector<ValueRecord> PeekWithin(ChangeStore& store, std::size_t n) {
  std::vector<ValueRecord> got;
  const double until = testsupport::MonotonicSeconds() + 10;
  while ((got = store.Peek(n)).size() < n &&
         testsupport::MonotonicSeconds() < until)
    testsupport::SleepSeconds(0.01);
  return got;
}

StoreConfig MemoryOnly(int mib) {
  StoreConfig c;
  c.enabled = true;
  c.memoryMiB = mib;
  return c;
}

// In memory at most memory_mib: the oldest go first, counted, and the
// newest are sent in order once the broker is back.
TEST(ChangeStoreMemory, AtItsBoundTheOldestAreDroppedAndCounted) {
  ChangeStore store(MemoryOnly(1), "mqtt", {"reactor_temp"});
  std::string error;
  ASSERT_TRUE(store.Open(&error)) << error;
  const int n = 20000;
  for (int i = 0; i < n; ++i)
    store.Changed(Change(0, "reactor_temp", i), false);
  const StoreCounts c = store.counts();
  EXPECT_GT(c.droppedMemory, 0);
  EXPECT_EQ(c.kept + c.droppedMemory, n);
  EXPECT_TRUE(store.Peek(10).empty()) << "sent while the broker is away";
  store.Connected({});
  const std::vector<ValueRecord> first = store.Peek(10);
  EXPECT_EQ(TimesOf(first),
            Times(int(c.droppedMemory), int(c.droppedMemory) + 10));
  store.Sent(first.size());
  EXPECT_EQ(store.counts().replayed, 10);
  EXPECT_EQ(store.counts().kept, c.kept - 10);
}

// The live record a connect publishes is each variable's last change: it
// is not sent again as historical. A change the broker took is not kept;
// a disconnect stops the sending halfway.
TEST(ChangeStoreMemory, TheChangeTheLiveRecordCarriedIsNotSentAgain) {
  ChangeStore store(MemoryOnly(1), "mqtt", {"reactor_temp", "reactor_sp"});
  std::string error;
  ASSERT_TRUE(store.Open(&error)) << error;
  store.Changed(Change(0, "reactor_temp", 0), true);
  for (int i = 1; i <= 3; ++i)
    store.Changed(Change(0, "reactor_temp", i), false);
  store.Changed(Change(1, "reactor_sp", 4), false);
  store.Changed(Change(0, "reactor_temp", 5), false);
  store.Connected({0, 1});
  const std::vector<ValueRecord> got = store.Peek(2);
  EXPECT_EQ(TimesOf(got), Times(1, 3));
  store.Sent(1);
  store.Disconnected();
  EXPECT_TRUE(store.Peek(10).empty());
  store.Connected({});
  std::vector<ValueRecord> rest = store.Peek(10);
  // temp 2, temp 3; sp 4 and temp 5 went live on the first connect.
  EXPECT_EQ(TimesOf(rest), Times(2, 4));
  store.Sent(rest.size());
  EXPECT_TRUE(store.Peek(10).empty());
  EXPECT_FALSE(store.waiting());
  EXPECT_EQ(store.counts().replayed, 3);
}

// With a file the changes outlast the run: the next one sends them, in
// order, those of a variable it no longer has dropped and counted, and
// the file holds nothing once they are sent.
TEST(ChangeStoreFile, ARestartSendsWhatTheLastRunKept) {
  ScratchDir dir("zumik-change-store");
  StoreConfig config = MemoryOnly(1);
  config.file = dir.File("line1.queue");
  {
    ChangeStore store(config, "mqtt", {"reactor_temp", "old_pv"});
    std::string error;
    ASSERT_TRUE(store.Open(&error)) << error;
    for (int i = 0; i < 6; ++i)
      store.Changed(
          Change(std::size_t(i % 2), i % 2 ? "old_pv" : "reactor_temp", i),
          false);
    store.Finish();
  }
  ChangeStore store(config, "mqtt", {"reactor_sp", "reactor_temp"});
  std::string error;
  ASSERT_TRUE(store.Open(&error)) << error;
  EXPECT_TRUE(store.waiting());
  // The last run's records carry none of this run's live records.
  store.Connected({1});
  const std::vector<ValueRecord> got = PeekWithin(store, 3);
  EXPECT_EQ(TimesOf(got),
            std::vector<std::int64_t>(
                {Times(0, 1)[0], Times(2, 3)[0], Times(4, 5)[0]}));
  for (const ValueRecord& r : got) EXPECT_EQ(r.index, 1u);
  store.Sent(got.size());
  EXPECT_EQ(store.counts().droppedUnknown, 3);
  store.Finish();
  EXPECT_EQ(ReadFile(config.file), ChangeLog::kHeader);
}

}  // namespace
}  // namespace gateway
