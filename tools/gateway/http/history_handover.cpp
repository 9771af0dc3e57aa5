/*
 * Carries histories across an exec as bytes in a sealed memory file. Each history is written as
 * name, source, sample count and samples, one after another with no header, in the machine's own
 * byte order. HandHistoriesOver writes and seals the file and puts its descriptor's number in the
 * environment; TakeHistoriesOver removes that variable, checks the seals, maps the file and
 * decodes it.
 */
#include "history_handover.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace liveview {

const char* const kHistoryFdVariable = "ZUMIK_GATEWAY_HISTORY_FD";

namespace {

// Nothing can change the file once it is handed over.
constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
// A name and a source are short (a name at most 128 characters); a ring
// at most a million samples.
constexpr std::size_t kLongestText = 1024;
constexpr std::uint32_t kMostSamples = 1000000;
// The fields' sizes as EncodeHistory writes them, 14 bytes without the padding a Sample may have
// in memory; the two must change together.
constexpr std::size_t kSampleBytes = 8 + 4 + 1 + 1;

template <typename T>
void Put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutText(std::string* out, const std::string& text) {
  Put(out, std::uint32_t(text.size()));
  out->append(text);
}

// Reads from a bounded span; every read says whether the bytes were there.
class Reader {
 public:
  Reader(const unsigned char* bytes, std::size_t size)
      : at_(bytes), end_(bytes + size) {}
  template <typename T>
  bool Get(T* value) {
    if (std::size_t(end_ - at_) < sizeof *value) return false;
    std::memcpy(value, at_, sizeof *value);
    at_ += sizeof *value;
    return true;
  }
  bool GetText(std::string* text) {
    std::uint32_t n = 0;
    // The length is checked against the bytes left before anything is copied. On false the reader
    // may already stand behind the length, so the caller has to give up the whole decode.
    if (!Get(&n) || n > kLongestText || std::size_t(end_ - at_) < n)
      return false;
    text->assign(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return true;
  }
  std::size_t left() const { return std::size_t(end_ - at_); }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is tried again, and a short one goes on from where it
    // stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

std::string EncodeHistory(const KeptHistory& h) {
  std::string out;
  PutText(&out, h.name);
  PutText(&out, h.source);
  Put(&out, std::uint32_t(h.samples.size()));
  for (const Sample& s : h.samples) {
    Put(&out, s.timeMs);
    Put(&out, s.value);
    Put(&out, s.quality);
    Put(&out, std::uint8_t(s.hasValue));
  }
  return out;
}

bool DecodeHistories(const unsigned char* bytes, std::size_t size,
                     std::vector<KeptHistory>* histories) {
  Reader in(bytes, size);
  std::vector<KeptHistory> out;
  while (in.left() > 0) {
    KeptHistory h;
    std::uint32_t n = 0;
    // The count is checked before resize, so a damaged one cannot claim more samples than the
    // bytes can hold: with 140 bytes left, at most 10 pass.
    if (!in.GetText(&h.name) || !in.GetText(&h.source) || !in.Get(&n) ||
        n > kMostSamples || in.left() / kSampleBytes < n)
      return false;
    h.samples.resize(n);
    for (Sample& s : h.samples) {
      std::uint8_t hasValue = 0;
      if (!in.Get(&s.timeMs) || !in.Get(&s.value) || !in.Get(&s.quality) ||
          !in.Get(&hasValue))
        return false;
      s.hasValue = hasValue != 0;
    }
    out.push_back(std::move(h));
  }
  // Only a complete decode reaches the caller's list; on false it keeps what it had.
  histories->swap(out);
  return true;
}

bool HandHistoriesOver(const std::vector<KeptHistory>& histories,
                       std::string* why) {
  const int fd = ::memfd_create("zumik-gateway-history", MFD_ALLOW_SEALING);
  if (fd < 0) {
    *why = std::string("no memory file: ") + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (const KeptHistory& h : histories)
    if (!h.samples.empty()) ok = ok && WriteAll(fd, EncodeHistory(h));
  // The seals come after the last write, since F_SEAL_WRITE refuses further ones. The variable is
  // set last, so it names only a file already sealed.
  if (!ok || ::fcntl(fd, F_ADD_SEALS, kSeals) != 0 ||
      ::setenv(kHistoryFdVariable, std::to_string(fd).c_str(), 1) != 0) {
    *why = std::string("cannot hand the trends over: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;  // memfd_create leaves it open across exec
}

std::vector<KeptHistory> TakeHistoriesOver(std::string* why) {
  std::vector<KeptHistory> histories;
  const char* named = std::getenv(kHistoryFdVariable);
  if (named == nullptr) return histories;
  char* end = nullptr;
  const long fd = std::strtol(named, &end, 10);
  const bool number = *named != '\0' && *end == '\0' && fd > 2 && fd < 65536;
  ::unsetenv(kHistoryFdVariable);
  struct stat st {};
  // The seals must be exactly kSeals. For a descriptor that is closed or cannot carry seals fcntl
  // gives -1, which fails here too.
  if (!number || ::fcntl(int(fd), F_GET_SEALS) != kSeals ||
      ::fstat(int(fd), &st) != 0) {
    *why = "the trends handed over are not in a sealed memory file";
    return histories;
  }
  ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
  // mmap refuses a length of zero, which is what a run without samples leaves.
  if (st.st_size > 0) {
    void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE,
                       int(fd), 0);
    if (map == MAP_FAILED ||
        !DecodeHistories(static_cast<const unsigned char*>(map),
                         std::size_t(st.st_size), &histories))
      *why = "the trends handed over cannot be read";
    if (map != MAP_FAILED) ::munmap(map, std::size_t(st.st_size));
  }
  ::close(int(fd));
  return histories;
}

}  // namespace liveview
