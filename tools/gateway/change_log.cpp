#include "change_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gateway {

const char ChangeLog::kHeader[] = "zumik-gateway kept changes 1\n";

namespace {

constexpr std::size_t kHeaderBytes = sizeof ChangeLog::kHeader - 1;
constexpr std::size_t kFrameBytes = 8;  // length and check
// What a read or a copy takes from the disk at once.
constexpr std::size_t kChunkBytes = 1 << 20;

std::uint32_t Crc(const std::string& bytes) {
  return std::uint32_t(crc32(crc32(0L, Z_NULL, 0),
                             reinterpret_cast<const Bytef*>(bytes.data()),
                             uInt(bytes.size())));
}

void PutWord(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(char((v >> (8 * i)) & 0xff));
}

std::uint32_t WordAt(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(in[at + std::size_t(i)]);
  return v;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The records of a file from a physical offset on, read a chunk at a
// time: the file is read once, however small its records.
class Reader {
 public:
  Reader(int fd, std::uint64_t from, std::uint64_t to)
      : fd_(fd), at_(from), to_(to) {}

  enum Result { kRecord, kEnd, kBad, kFailed };
  // The next record's bytes; at() is then the offset after it.
  Result Next(std::string* bytes) {
    if (at_ >= to_) return kEnd;
    if (!Have(kFrameBytes)) return failed_ ? kFailed : kBad;
    const std::uint32_t length = WordAt(buffer_, used_);
    const std::uint32_t check = WordAt(buffer_, used_ + 4);
    if (length > ChangeLog::kLongestRecord || !Have(kFrameBytes + length))
      return failed_ ? kFailed : kBad;
    bytes->assign(buffer_, used_ + kFrameBytes, length);
    if (Crc(*bytes) != check) return kBad;
    used_ += kFrameBytes + length;
    at_ += kFrameBytes + length;
    return kRecord;
  }
  std::uint64_t at() const { return at_; }
  int error() const { return error_; }

 private:
  // Whether n bytes from at_ on lie in the file before to_, read into the
  // buffer from used_ on.
  bool Have(std::size_t n) {
    if (at_ + n > to_) return false;
    if (buffer_.size() - used_ >= n) return true;
    buffer_.erase(0, used_);
    used_ = 0;
    const std::size_t want = std::max(n, kChunkBytes) - buffer_.size();
    const std::size_t room =
        std::size_t(std::min<std::uint64_t>(want, to_ - at_ - buffer_.size()));
    const std::size_t had = buffer_.size();
    buffer_.resize(had + room);
    std::size_t got = 0;
    while (got < room) {
      const ssize_t r =
          ::pread(fd_, &buffer_[had + got], room - got, off_t(at_ + had + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        failed_ = r < 0;
        error_ = errno;
        break;
      }
      got += std::size_t(r);
    }
    buffer_.resize(had + got);
    return buffer_.size() >= n;
  }

  int fd_;
  std::uint64_t at_, to_;
  std::string buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace

std::string FramedRecord(const std::string& bytes) {
  std::string out;
  out.reserve(kFrameBytes + bytes.size());
  PutWord(&out, std::uint32_t(bytes.size()));
  PutWord(&out, Crc(bytes));
  return out + bytes;
}

ChangeLog::~ChangeLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool ChangeLog::Failed(const std::string& what, std::string* error) const {
  *error = what + " " + path_ + ": " + std::strerror(errno);
  return false;
}

bool ChangeLog::Open(const std::string& path, std::uint64_t mostBytes,
                     std::string* error) {
  path_ = path;
  most_ = mostBytes;
  // Non-blocking and no controlling terminal: whatever lies at the path
  // is looked at before anything is read or written.
  fd_ = ::open(
      path.c_str(),
      O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno == ELOOP) {
    *error = path +
             " is a symlink: the store's file is never opened "
             "through one";
    return false;
  }
  if (fd_ < 0) return Failed("cannot open", error);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Failed("cannot look at", error);
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is no regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = path + " belongs to another user (uid " +
             std::to_string(st.st_uid) + ")";
    return false;
  }
  if (st.st_nlink != 1) {
    *error = path + " has " + std::to_string(st.st_nlink) +
             " links: the store's file has one";
    return false;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      *error = path + " is in use by another gateway";
      return false;
    }
    return Failed("cannot lock", error);
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0)
    return Failed("cannot make mode 0600 of", error);
  size_ = std::uint64_t(st.st_size);
  return Scan(error);
}

// The header, then every record up to the first bad one, where the file
// is cut. A header cut short is a file made by a run that was stopped
// before it was written whole.
bool ChangeLog::Scan(std::string* error) {
  std::string header(std::size_t(std::min<std::uint64_t>(size_, kHeaderBytes)),
                     '\0');
  if (!header.empty() &&
      ::pread(fd_, &header[0], header.size(), 0) != ssize_t(header.size()))
    return Failed("cannot read", error);
  if (header != std::string(kHeader, header.size())) {
    *error = path_ +
             " holds something else than the changes a gateway kept: it is "
             "left as it is";
    return false;
  }
  if (header.size() < kHeaderBytes) {
    size_ = 0;
    if (::ftruncate(fd_, 0) != 0 || !WriteAt(0, kHeader, error)) return false;
    size_ = kHeaderBytes;
    head_ = kHeaderBytes;
    return Sync(error);
  }
  head_ = kHeaderBytes;
  Reader reader(fd_, kHeaderBytes, size_);
  std::string bytes;
  Reader::Result r;
  while ((r = reader.Next(&bytes)) == Reader::kRecord) ++records_;
  if (r == Reader::kFailed) {
    errno = reader.error();
    return Failed("cannot read", error);
  }
  if (r == Reader::kBad) {
    cut_ = size_ - reader.at();
    size_ = reader.at();
    if (::ftruncate(fd_, off_t(size_)) != 0)
      return Failed("cannot cut the bad end of", error);
    return Sync(error);
  }
  return true;
}

bool ChangeLog::WriteAt(std::uint64_t at, const std::string& bytes,
                        std::string* error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // What went in part is cut off again: the log ends at a record.
      const int was = errno;
      if (::ftruncate(fd_, off_t(at)) != 0) {
        // Read back, the part is cut off as a bad record.
      }
      errno = was;
      return Failed("cannot write", error);
    }
    done += std::size_t(n);
  }
  return true;
}

bool ChangeLog::Append(const std::vector<std::string>& records, long* dropped,
                       std::string* error) {
  std::vector<std::string> framed;
  framed.reserve(records.size());
  std::uint64_t total = 0;
  for (const std::string& r : records) {
    framed.push_back(FramedRecord(r));
    total += framed.back().size();
  }
  std::size_t first = 0;  // of the new records, the first that goes in
  if (size_ + total > most_) {
    // Room for all that is needed, if forgetting makes it; else for three
    // quarters of the file, the oldest dropped.
    const std::uint64_t live = size_ - head_;
    const std::uint64_t room = most_ > kHeaderBytes ? most_ - kHeaderBytes : 0;
    const std::uint64_t keep =
        live + total <= room ? live + total : room / 4 * 3;
    Reader reader(fd_, head_, size_);
    std::string bytes;
    std::uint64_t kept = live + total;
    long keptRecords = records_;
    while (kept > keep && reader.Next(&bytes) == Reader::kRecord) {
      kept = size_ - reader.at() + total;
      --keptRecords;
      ++*dropped;
    }
    for (; kept > keep && first < framed.size(); ++first) {
      kept -= framed[first].size();
      total -= framed[first].size();
      ++*dropped;
    }
    if (!Rewrite(reader.at(), keptRecords, error)) return false;
  }
  std::string batch;
  batch.reserve(std::size_t(total));
  for (std::size_t i = first; i < framed.size(); ++i) batch += framed[i];
  if (!WriteAt(size_, batch, error)) return false;
  size_ += batch.size();
  records_ += long(framed.size() - first);
  return true;
}

// The log anew from keepFrom on, in FILE.new, which then takes the file's
// place: the header, the records, written to the disk before the rename.
bool ChangeLog::Rewrite(std::uint64_t keepFrom, long keptRecords,
                        std::string* error) {
  const std::string next = path_ + ".new";
  ::unlink(next.c_str());
  const int fd = ::open(
      next.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed("cannot make the new", error);
  const int old = fd_;
  const std::uint64_t oldSize = size_;
  fd_ = fd;
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || Failed("cannot lock", error);
  ok = ok && WriteAt(0, kHeader, error);
  std::string chunk;
  std::uint64_t to = kHeaderBytes;
  for (std::uint64_t from = keepFrom; ok && from < oldSize;) {
    chunk.resize(
        std::size_t(std::min<std::uint64_t>(kChunkBytes, oldSize - from)));
    const ssize_t n = ::pread(old, &chunk[0], chunk.size(), off_t(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = Failed("cannot read", error);
      break;
    }
    chunk.resize(std::size_t(n));
    ok = WriteAt(to, chunk, error);
    from += std::uint64_t(n);
    to += std::uint64_t(n);
  }
  ok = ok && (::fdatasync(fd) == 0 || Failed("cannot sync", error));
  ok = ok && (::rename(next.c_str(), path_.c_str()) == 0 ||
              Failed("cannot rename the new file to", error));
  if (!ok) {
    fd_ = old;
    ::close(fd);
    ::unlink(next.c_str());
    return false;
  }
  ::close(old);
  // The rename reaches the disk with the directory.
  const int dir =
      ::open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  base_ += keepFrom - kHeaderBytes;
  size_ = to;
  head_ = kHeaderBytes;
  records_ = keptRecords;
  return true;
}

bool ChangeLog::Read(std::uint64_t from, std::size_t mostBytes,
                     std::vector<Entry>* out, std::string* error) {
  const std::uint64_t start = from < begin() ? head_ : from - base_;
  Reader reader(fd_, start, size_);
  std::size_t bytes = 0;
  Entry e;
  while (out->empty() || bytes < mostBytes) {
    const Reader::Result r = reader.Next(&e.bytes);
    if (r == Reader::kEnd) break;
    if (r == Reader::kFailed) {
      errno = reader.error();
      return Failed("cannot read", error);
    }
    if (r == Reader::kBad) {
      // The disk spoilt a record since it was written: the log ends
      // before it, as it would when read back.
      cut_ += size_ - reader.at();
      size_ = reader.at();
      if (::ftruncate(fd_, off_t(size_)) != 0)
        return Failed("cannot cut the bad end of", error);
      break;
    }
    bytes += e.bytes.size();
    e.end = base_ + reader.at();
    out->push_back(std::move(e));
    e = Entry();
  }
  return true;
}

bool ChangeLog::Forget(std::uint64_t upTo, std::string* error) {
  if (upTo <= begin()) return true;
  const std::uint64_t to = std::min(upTo - base_, size_);
  if (to == size_) {
    // None is left: the file is emptied, its offsets go on.
    if (::ftruncate(fd_, off_t(kHeaderBytes)) != 0)
      return Failed("cannot empty", error);
    base_ += size_ - kHeaderBytes;
    size_ = head_ = kHeaderBytes;
    records_ = 0;
    return true;
  }
  Reader reader(fd_, head_, to);
  std::string bytes;
  while (reader.Next(&bytes) == Reader::kRecord) --records_;
  head_ = to;
  return true;
}

bool ChangeLog::Compact(std::string* error) {
  return head_ == kHeaderBytes || Rewrite(head_, records_, error);
}

bool ChangeLog::Sync(std::string* error) {
  return ::fdatasync(fd_) == 0 || Failed("cannot sync", error);
}

}  // namespace gateway
