// Runs a program under the confinement the gateway's systemd unit gives
// it, as far as it can be had without systemd as PID 1, so that a test can
// run the real gateway through a whole session and see that it needs
// nothing the unit forbids:
//
//   - the unit's system-call filter, with every other call killing the
//     process (the unit makes them fail with EPERM; a kill here cannot be
//     overlooked);
//   - its address families (others fail with EAFNOSUPPORT, as the unit's
//     do), no writable and executable memory, no new namespaces, no
//     realtime scheduling: the parts of the unit systemd also builds from
//     seccomp filters;
//   - a /proc of its own processes alone (ProtectProc=invisible,
//     ProcSubset=pid), and a /dev that holds only the pseudo-devices a
//     closed device policy allows and the devices named (DeviceAllow=),
//     in a mount namespace of its own; no new privileges.
//
//   zumik_confined_run --syscalls FILE --families AF_UNIX,AF_INET,...
//                      [--device PATH]... -- PROGRAM [ARG]...
//
// FILE names the allowed calls, one a line. Needs root (the mount
// namespace); exits 125 when the confinement cannot be set up.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <seccomp.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSetupFailed = 125;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zumik_confined_run: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(kSetupFailed);
}

struct Options {
  std::string syscalls;
  std::vector<int> families;
  std::vector<std::string> devices;
  std::vector<char*> program;
};

int FamilyNumber(const std::string& name) {
  static const std::map<std::string, int> known = {{"AF_UNIX", AF_UNIX},
                                                   {"AF_INET", AF_INET},
                                                   {"AF_INET6", AF_INET6},
                                                   {"AF_NETLINK", AF_NETLINK},
                                                   {"AF_PACKET", AF_PACKET}};
  const auto found = known.find(name);
  if (found == known.end()) {
    errno = EINVAL;
    Fail("unknown address family " + name);
  }
  return found->second;
}

Options Parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) {
      errno = EINVAL;
      Fail(std::string(argv[i]) + " needs a value");
    }
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--syscalls") {
      o.syscalls = value;
    } else if (key == "--families") {
      std::stringstream names(value);
      for (std::string name; std::getline(names, name, ',');)
        o.families.push_back(FamilyNumber(name));
    } else if (key == "--device") {
      o.devices.push_back(value);
    } else {
      errno = EINVAL;
      Fail("unknown option " + key);
    }
  }
  for (++i; i < argc; ++i) o.program.push_back(argv[i]);
  o.program.push_back(nullptr);
  if (o.program.size() < 2 || o.syscalls.empty() || o.families.empty()) {
    errno = EINVAL;
    Fail(
        "usage: --syscalls FILE --families LIST [--device PATH]... -- "
        "PROGRAM [ARG]...");
  }
  return o;
}

void Mount(const char* source, const std::string& target, const char* type,
           unsigned long flags, const char* data = nullptr) {
  if (::mount(source, target.c_str(), type, flags, data) != 0)
    Fail("mount " + target);
}

// A file or directory at path, for a bind mount onto it.
void MakeMountPoint(const std::string& path, bool directory) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    MakeMountPoint(path.substr(0, slash), true);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return;
  if (directory ? ::mkdir(path.c_str(), 0755) != 0
                : ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)) != 0)
    Fail("make " + path);
}

// A new /proc and /dev in a mount namespace of the program's own.
void ConfineFiles(const Options& o) {
  if (::unshare(CLONE_NEWNS) != 0) Fail("unshare a mount namespace");
  Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);
  Mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
        "hidepid=invisible,subset=pid");
  // The new /dev is made aside and moved over the old one, which it
  // binds its devices from.
  char stage[] = "/tmp/zumik-confined-dev-XXXXXX";
  if (::mkdtemp(stage) == nullptr) Fail("mkdtemp");
  Mount("tmpfs", stage, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755");
  std::vector<std::string> devices = {"/dev/null", "/dev/zero", "/dev/full",
                                      "/dev/random", "/dev/urandom"};
  for (const std::string& d : o.devices) {
    char resolved[PATH_MAX];
    if (::realpath(d.c_str(), resolved) == nullptr) Fail("realpath " + d);
    if (std::strncmp(resolved, "/dev/", 5) != 0) {
      errno = EINVAL;
      Fail(d + " is no device under /dev");
    }
    devices.push_back(resolved);
  }
  for (const std::string& d : devices) {
    const std::string target = stage + d.substr(4);
    MakeMountPoint(target, false);
    Mount(d.c_str(), target, nullptr, MS_BIND);
  }
  Mount(stage, "/dev", nullptr, MS_MOVE);
  ::rmdir(stage);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void Load(scmp_filter_ctx filter, const char* what) {
  if (filter == nullptr) Fail(std::string("seccomp_init ") + what);
  if (seccomp_load(filter) != 0) Fail(std::string("seccomp_load ") + what);
  seccomp_release(filter);
}

void Rule(scmp_filter_ctx filter, std::uint32_t action, const char* call,
          unsigned count, const scmp_arg_cmp* args) {
  const int nr = seccomp_syscall_resolve_name(call);
  if (nr == __NR_SCMP_ERROR) return;  // not on this architecture
  if (seccomp_rule_add_array(filter, action, nr, count, args) != 0)
    Fail(std::string("seccomp rule for ") + call);
}

// SystemCallFilter=: the calls named, and every other kills.
void FilterCalls(const std::vector<std::string>& calls) {
  scmp_filter_ctx f = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (f == nullptr) Fail("seccomp_init");
  for (const std::string& call : calls)
    Rule(f, SCMP_ACT_ALLOW, call.c_str(), 0, nullptr);
  Load(f, "of the calls");
}

// The filters systemd adds beside the call list, each a filter of its own
// whose other calls pass; the kernel takes the strictest answer of all.
void FilterArguments(const std::vector<int>& families) {
  scmp_filter_ctx f = seccomp_init(SCMP_ACT_ALLOW);
  if (f == nullptr) Fail("seccomp_init");
  // RestrictAddressFamilies=
  for (int family = 0; family < AF_MAX; ++family) {
    bool allowed = false;
    for (int a : families) allowed = allowed || a == family;
    if (allowed) continue;
    const scmp_arg_cmp is = SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(family), 0);
    Rule(f, SCMP_ACT_ERRNO(EAFNOSUPPORT), "socket", 1, &is);
  }
  // MemoryDenyWriteExecute=
  const scmp_arg_cmp writeExec = SCMP_A2(
      SCMP_CMP_MASKED_EQ, PROT_WRITE | PROT_EXEC, PROT_WRITE | PROT_EXEC);
  Rule(f, SCMP_ACT_ERRNO(EPERM), "mmap", 1, &writeExec);
  const scmp_arg_cmp exec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC);
  Rule(f, SCMP_ACT_ERRNO(EPERM), "mprotect", 1, &exec);
  Rule(f, SCMP_ACT_ERRNO(EPERM), "pkey_mprotect", 1, &exec);
  const scmp_arg_cmp shmExec = SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC);
  Rule(f, SCMP_ACT_ERRNO(EPERM), "shmat", 1, &shmExec);
  // RestrictNamespaces=yes; clone3 cannot be looked into, so it is
  // refused as unknown and the C library falls back to clone.
  Rule(f, SCMP_ACT_ERRNO(EPERM), "unshare", 0, nullptr);
  Rule(f, SCMP_ACT_ERRNO(EPERM), "setns", 0, nullptr);
  Rule(f, SCMP_ACT_ERRNO(ENOSYS), "clone3", 0, nullptr);
  const unsigned long kNewNamespaces =
      CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
      CLONE_NEWNET | CLONE_NEWCGROUP;
  for (unsigned long bit = 1; bit != 0; bit <<= 1) {
    if ((kNewNamespaces & bit) == 0) continue;
    const scmp_arg_cmp flag = SCMP_A0(SCMP_CMP_MASKED_EQ, bit, bit);
    Rule(f, SCMP_ACT_ERRNO(EPERM), "clone", 1, &flag);
  }
  // RestrictRealtime=
  for (int policy : {SCHED_FIFO, SCHED_RR}) {
    const scmp_arg_cmp p = SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(policy), 0);
    Rule(f, SCMP_ACT_ERRNO(EPERM), "sched_setscheduler", 1, &p);
  }
  Load(f, "of the arguments");
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const std::vector<std::string> calls = ReadLines(o.syscalls);
  ConfineFiles(o);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail("no new privileges");
  // The argument filters first: the call filter then forbids the calls
  // that loading another filter takes.
  FilterArguments(o.families);
  FilterCalls(calls);
  // LeakSanitizer stops the threads of a program built with it at its
  // exit through ptrace, which the filter forbids as the unit does: an
  // instrumented program is checked for leaks by the runs outside.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options =
      std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  ::execv(o.program[0], o.program.data());
  std::fprintf(stderr, "zumik_confined_run: exec %s: %s\n", o.program[0],
               std::strerror(errno));
  return 127;
}
