// The process's own figures for the metrics, from its /proc entries (all
// under /proc/self, which a service confined to its own processes still
// sees) and the C library.
#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "metrics.h"

namespace liveview {
namespace {

double Seconds(const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; }

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Field 22 of /proc/self/stat: the start in clock ticks after the boot,
// on the clock CLOCK_BOOTTIME reads. The command name (field 2) may hold
// blanks and parentheses: the fields after it count from its last ')'.
double StartSeconds() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) {
      const double ticks = std::strtod(field.c_str(), nullptr);
      const double sinceBoot = ticks / double(sysconf(_SC_CLK_TCK));
      return ClockSeconds(CLOCK_REALTIME) -
             (ClockSeconds(CLOCK_BOOTTIME) - sinceBoot);
    }
  return 0;
}

double OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  double n = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the directory's own descriptor
}

}  // namespace

ProcessFigures ReadProcessFigures() {
  ProcessFigures p;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0)
    p.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  // statm: the sizes in pages, the whole first, the resident second.
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  if (statm >> pages >> resident) {
    const double page = double(sysconf(_SC_PAGESIZE));
    p.virtualBytes = pages * page;
    p.residentBytes = resident * page;
  }
  p.startSeconds = StartSeconds();
  p.openFds = OpenFds();
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0)
    p.maxFds = files.rlim_cur == RLIM_INFINITY ? 0 : double(files.rlim_cur);
  return p;
}

}  // namespace liveview
