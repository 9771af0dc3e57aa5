/*
 * Runs ser2net in front of a serial device and finds out which TCP port it got. Start writes a
 * configuration that asks for port 0, launches the program and polls ListeningPort until a port
 * shows up, then builds the line name from it. ListeningPort matches the socket inodes under
 * /proc/<pid>/fd with the rows of /proc/net/tcp, so this works on Linux only.
 */
#include "ser2net.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace e2e {

namespace {

constexpr double kListenSeconds = 5;
// 127.0.0.1 as /proc/net/tcp writes it, and its state LISTEN.
const char kLoopbackHex[] = "0100007F";
const char kListenState[] = "0A";

// The inodes of the sockets the process holds.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  // A process that has already gone has no such directory and so yields an empty set, which
  // ListeningPort turns into 0.
  if (d == nullptr) return inodes;
  while (const dirent* e = ::readdir(d)) {
    char target[256];
    const std::string path = dir + "/" + e->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // The entries "." and ".." are no symbolic links, so readlink fails on them and they are
    // passed over.
    if (n <= 0) continue;
    const std::string t(target, std::size_t(n));
    // Cuts off the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
    // characters, and 14 - 9 = 5 are kept, "12345".
    if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
  }
  ::closedir(d);
  return inodes;
}

std::string Configuration(Ser2net::Mode mode, const std::string& device,
                          bool kickOldUser) {
  const std::string accepter =
      mode == Ser2net::Mode::kTelnet ? "telnet(rfc2217),tcp" : "tcp";
  // Port 0 after the address lets the system pick a free port. The indentation is part of the YAML
  // structure.
  return "%YAML 1.1\n---\nconnection: &line\n  accepter: " + accepter +
         ",127.0.0.1,0\n  connector: serialdev," + device +
         ",9600n81,local\n  options:\n    kickolduser: " +
         (kickOldUser ? "true" : "false") + "\n";
}

}  // namespace

int ListeningPort(pid_t pid) {
  const std::set<std::string> inodes = SocketInodes(pid);
  std::ifstream table("/proc/net/tcp");
  std::string row;
  std::getline(table, row);  // the heading
  while (std::getline(table, row)) {
    std::istringstream fields(row);
    std::string slot, local, remote, state, queues, timer, retransmits, uid,
        timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >>
        retransmits >> uid >> timeout >> inode;
    // The inode ties the row to this process; other programs' listeners are in the same table.
    if (state != kListenState || inodes.count(inode) == 0) continue;
    const std::size_t colon = local.find(':');
    if (local.substr(0, colon) != kLoopbackHex) continue;
    // The port is in hexadecimal: "0100007F:1F90" gives 8080.
    return int(std::stol(local.substr(colon + 1), nullptr, 16));
  }
  return 0;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The system directories come last, so a program on PATH wins, and one in an sbin directory is
  // found even when PATH leaves that out.
  std::string dirs = std::string(path != nullptr ? path : "") +
                     ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    // An empty entry, as an unset PATH leaves at the front, would otherwise look in the root
    // directory.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// The assertions only return from this function, so a caller must check for a fatal failure before
// it uses the port or the line.
void Ser2net::Start(Mode mode, const std::string& device,
                    const testsupport::ScratchDir& dir, bool kickOldUser,
                    const std::string& name) {
  const std::string program = FindProgram("ser2net");
  ASSERT_FALSE(program.empty())
      << "ser2net is not installed, so the device server tests cannot run; "
         "scripts/install-prerequisites.sh installs it";
  const std::string config = dir.File(name + ".yaml");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // ser2net reads it.
  std::ofstream(config) << Configuration(mode, device, kickOldUser);
  testsupport::ChildStreams streams;
  streams.out = dir.File(name + ".out");
  streams.err = dir.File(name + ".err");
  // -n: in the foreground, -u: no UUCP lock files left behind, -d: its log
  // to standard output, for a failed test to show.
  std::string error;
  ASSERT_TRUE(process_.Start({program, "-n", "-d", "-u", "-c", config}, streams,
                             &error))
      << error;
  // The port it listens on is one the system picked: no other program
  // holds it, and no other test can be given it.
  const double until = testsupport::MonotonicSeconds() + kListenSeconds;
  // Ends on a port, at the deadline, or as soon as ser2net exits, so that a failed start does not
  // cost the full wait. In the last two cases port_ is 0 and the assertion below shows the logs.
  while ((port_ = ListeningPort(process_.pid())) == 0 &&
         testsupport::MonotonicSeconds() < until &&
         process_.Wait(0) == testsupport::kStillRunning)
    testsupport::SleepSeconds(0.01);
  ASSERT_NE(port_, 0) << "ser2net does not listen: "
                      << testsupport::ReadFile(streams.out)
                      << testsupport::ReadFile(streams.err);
  line_ = std::string(mode == Mode::kTelnet ? "rfc2217" : "tcp") +
          ":127.0.0.1:" + std::to_string(port_);
}

}  // namespace e2e
