// The store's file: a bounded log of records appended one after another,
// which a crash or a power loss cannot spoil beyond the record being
// written. The file starts with a header line of its own; each record is
// its length and its CRC-32 (four bytes each, least significant first)
// and its bytes. Read back, the log ends before the first record that is
// cut short, too long or does not match its check, and what follows is
// cut off: the records before it are kept.
//
// Bounded: records that would take the file past its size drop the
// oldest first. The log is then written anew without them into FILE.new,
// which replaces the file (a rename: a crash leaves the one or the other
// whole), keeping at most three quarters of the size, so that a rewrite
// comes once per quarter of the size appended. Records no longer needed
// (sent) are forgotten: once none is left the file is emptied to its
// header, and a rewrite drops the forgotten ones before any other.
//
// A record's place is a logical offset that a rewrite does not change.
// Everything here waits for the disk: the store calls it on a thread of
// its own.
#ifndef ZUMIK_TOOLS_GATEWAY_CHANGE_LOG_H
#define ZUMIK_TOOLS_GATEWAY_CHANGE_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gateway {

class ChangeLog {
 public:
  // The longest record: a read-back length beyond it is a bad record.
  static constexpr std::size_t kLongestRecord = 64 * 1024;
  // The header line every log starts with.
  static const char kHeader[];

  struct Entry {
    std::string bytes;
    std::uint64_t end = 0;  // the logical offset after the record
  };

  ChangeLog() = default;
  ~ChangeLog();
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;

  // Opens the file, or makes it with mode 0600: never through a symlink,
  // only a regular file of the gateway's user with no other link, locked
  // against a second gateway; a file that holds anything but a log is
  // refused and left as it is. Reads the records back and cuts off what
  // follows the last good one (cutBytes()). False with why.
  bool Open(const std::string& path, std::uint64_t mostBytes,
            std::string* error);
  // Appends the records, oldest first; where the file has no room for
  // them, the oldest records (the new ones too, when they alone are too
  // many) are dropped and counted in *dropped. False with why when the
  // disk refused: the records are then not in the log.
  bool Append(const std::vector<std::string>& records, long* dropped,
              std::string* error);
  // The records from the logical offset `from` on (the oldest kept, if
  // that was dropped), at most `mostBytes` of them but one at least.
  bool Read(std::uint64_t from, std::size_t mostBytes, std::vector<Entry>* out,
            std::string* error);
  // The records before the logical offset `upTo` are no longer needed.
  bool Forget(std::uint64_t upTo, std::string* error);
  // The forgotten records leave the file (a rewrite), so that a restart
  // does not send them again.
  bool Compact(std::string* error);
  // What the kernel holds of the file goes to the disk.
  bool Sync(std::string* error);

  // Logical offsets: of the oldest record still needed, and after the
  // newest.
  std::uint64_t begin() const { return base_ + head_; }
  std::uint64_t end() const { return base_ + size_; }
  long records() const { return records_; }  // still needed
  std::uint64_t cutBytes() const { return cut_; }
  // The bytes the file takes on the disk now.
  std::uint64_t fileBytes() const { return size_; }

 private:
  bool Scan(std::string* error);
  bool Rewrite(std::uint64_t keepFrom, long keptRecords, std::string* error);
  bool WriteAt(std::uint64_t at, const std::string& bytes, std::string* error);
  bool Failed(const std::string& what, std::string* error) const;

  std::string path_;
  int fd_ = -1;
  std::uint64_t most_ = 0;
  // Physical offsets in the file: of the oldest record still needed (the
  // header's end when none) and the file's end.
  std::uint64_t head_ = 0, size_ = 0;
  std::uint64_t base_ = 0;  // logical less physical, raised by rewrites
  long records_ = 0;
  std::uint64_t cut_ = 0;
};

// A record as the log stores it: length, check, bytes.
std::string FramedRecord(const std::string& bytes);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_CHANGE_LOG_H
