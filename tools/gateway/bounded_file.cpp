/*
 * Reads a regular file whole, up to a bound, and puts the reason into words when it cannot. The
 * file is opened first and judged through its descriptor, so the type and size checked belong to
 * the very file that is read. One flag carries the outcome through the checks and the read loop,
 * so each path after a successful open reaches the single close.
 */
#include "bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gateway {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string OpenError(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case EACCES:
      return "permission denied (the gateway's user cannot read it)";
    default:
      return std::string("cannot open it: ") + std::strerror(error);
  }
}

}  // namespace

// A larger unit is used only for exact multiples: 65536 gives "64 KiB", 1572864 gives "1536 KiB"
// and 1500 gives "1500 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
    return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Use *text only on true: a failed open leaves it as it was, and a failure while reading leaves
// the part read so far.
bool ReadBoundedFile(const std::string& path, std::size_t mostBytes,
                     std::string* text, std::string* why) {
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = OpenError(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *why = std::string("cannot look at it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = KindOf(st.st_mode) + ", not a file";
    ok = false;
  } else if (std::size_t(st.st_size) > mostBytes) {
    *why =
        std::to_string(st.st_size) + " bytes, more than " + SizeText(mostBytes);
    ok = false;
  }
  // The file may grow while it is read: never more than one byte past the
  // bound, which tells that it did.
  text->clear();
  char buffer[16384];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot read it: ") + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + std::size_t(n) > mostBytes) {
      *why = "it grew past " + SizeText(mostBytes) + " while it was read";
      ok = false;
    } else {
      text->append(buffer, std::size_t(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace gateway
