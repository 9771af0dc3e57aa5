// The real zumik-sim program, driven as a host drives it: over the slave
// side of the pseudo-terminal it creates. Every wait is bounded, and the
// process is stopped by its own pid.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "instrument.h"
#include "json_lines.h"
#include "line_lock.h"
#include "lock_dir.h"
#include "station.h"
#include "terminal_settings.h"

namespace {

using instrument::Bytes;
using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Reads from fd until size bytes came, a line ended (size 0), or the time
// is up.
Bytes ReadFor(int fd, std::size_t size, Millis limit) {
  Bytes got;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (size > 0 ? got.size() >= size : !got.empty() && got.back() == '\n')
      break;
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<Millis>(end - Clock::now()).count();
    if (::poll(&p, 1, int(std::max<long long>(left, 0))) <= 0) continue;
    char c[256];
    const ssize_t n =
        ::read(fd, c, size > 0 ? std::min(sizeof c, size - got.size()) : 1);
    if (n <= 0) break;
    got.append(c, std::size_t(n));
  }
  return got;
}

// zumik-sim with its output in pipes; every wait bounded.
class SimProcess {
 public:
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZUMIK_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    ASSERT_TRUE(child_.Start(argv, testsupport::ChildStreams(), &error))
        << error;
  }

  // The first line of standard output.
  std::string Line() { return child_.FirstLine(kWaitSeconds); }
  // Whether standard error came to hold the text.
  bool ErrorSays(const std::string& text) {
    return child_.WaitForError(text, kWaitSeconds);
  }

  // Sends sig (0: none) and waits for the exit; the exit code, or -1 when
  // the process did not end by itself in time.
  int Stop(int sig) {
    if (sig) child_.Signal(sig);
    return child_.Wait(kWaitSeconds);
  }

  const std::string& Errors() const { return child_.err(); }
  const std::string& Output() const { return child_.out(); }

  // The summary line that the program printed at exit.
  QJsonObject Summary() const {
    for (const QJsonObject& o : testsupport::JsonObjects(child_.err()))
      if (o.contains("summary")) return o["summary"].toObject();
    return QJsonObject();
  }

 private:
  static constexpr double kWaitSeconds = 3;
  testsupport::ChildProcess child_;
};

// Opens the slave side as a host does: raw, no controlling terminal.
int OpenHost(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

Bytes Exchange(int fd, const Bytes& request, std::size_t answerSize,
               Millis limit = Millis(2000)) {
  EXPECT_EQ(::write(fd, request.data(), request.size()),
            ssize_t(request.size()));
  return ReadFor(fd, answerSize, limit);
}

TEST(SimProcess, AnswersOnItsPtyAndSumsUpAtSigterm) {
  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.Start({"--pty", "--stations", "1,2", "--seed", "5"}));
  const std::string path = sim.Line();
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;

  int host = OpenHost(path);
  ASSERT_GE(host, 0);
  const double setpoint = sim::Station(1, 0).Parameter(sim::kSetpoint);
  EXPECT_EQ(Exchange(host, instrument::PollRequest(1, 2), 10),
            instrument::PollAnswer(2, instrument::FormatValueField(setpoint)));
  EXPECT_EQ(Exchange(host, instrument::WriteRequest(1, 2, "077.5"), 1), "\x06");
  EXPECT_EQ(Exchange(host, instrument::PollRequest(1, 2), 10),
            instrument::PollAnswer(2, " 77.5"));

  // The path outlives a host that closes it, and opens again.
  ::close(host);
  host = OpenHost(path);
  ASSERT_GE(host, 0);
  const Bytes pv = Exchange(host, instrument::PollRequest(2, 0), 10);
  ASSERT_EQ(pv.size(), 10u);
  EXPECT_EQ(pv.substr(0, 3), "\x02PV");
  EXPECT_EQ(instrument::XorOf(pv, 1, 9), (unsigned char)pv[9]);
  EXPECT_EQ(Exchange(host, instrument::PollRequest(9, 0), 1, Millis(300)), "");
  ::close(host);

  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  const QJsonObject summary = sim.Summary();
  const QJsonObject requests = summary["requests"].toObject();
  EXPECT_EQ(requests["poll"].toInt(), 4) << sim.Errors();
  EXPECT_EQ(requests["write"].toInt(), 1);
  EXPECT_EQ(requests["binary_read"].toInt(-1), 0);
  EXPECT_EQ(requests["binary_write"].toInt(-1), 0);
  EXPECT_EQ(requests["bad_check"].toInt(-1), 0);
  EXPECT_EQ(requests["other_station"].toInt(), 1);
  EXPECT_EQ(summary["answers"].toInt(), 4);
}

// SIGHUP (a closed terminal session) ends the run as SIGTERM does.
TEST(SimProcess, HangUpSignalStopsCleanly) {
  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start({"--pty", "--quiet"}));
  ASSERT_EQ(sim.Line().rfind("/dev/", 0), 0u);
  EXPECT_EQ(sim.Stop(SIGHUP), 0) << sim.Errors();
  EXPECT_FALSE(sim.Summary().isEmpty()) << sim.Errors();
}

// A late answer holds back the one behind it, and the fault is logged.
TEST(SimProcess, LateAnswerArrivesDuringTheNextExchange) {
  std::string templ = testing::TempDir() + "zumik-sim-test-XXXXXX";
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const std::string log = templ + "/faults.jsonl";
  const std::string link = templ + "/tty";

  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.Start({"--pty", "--link", link, "--fault", "late=every:2",
                 "--late-ms", "600", "--log", log, "--quiet"}));
  const std::string path = sim.Line();
  char target[256] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(path, target);

  const int host = OpenHost(link);
  ASSERT_GE(host, 0);
  const Bytes pv = instrument::PollRequest(1, 0);
  EXPECT_EQ(Exchange(host, pv, 10).size(), 10u);
  // The second answer is late: the host gives up on it after 150 ms, long
  // before the 600 ms are up.
  EXPECT_EQ(Exchange(host, instrument::PollRequest(1, 2), 10, Millis(150)), "");
  const Bytes both = Exchange(host, pv, 20);
  ASSERT_EQ(both.size(), 20u);
  EXPECT_EQ(both.substr(0, 3), "\x02SP");  // the late one first
  EXPECT_EQ(both.substr(10, 3), "\x02PV");
  ::close(host);

  EXPECT_EQ(sim.Stop(SIGINT), 0);
  EXPECT_EQ(sim.Summary()["faults"].toObject()["late"].toInt(), 1)
      << sim.Errors();
  const std::vector<QJsonObject> faults =
      testsupport::JsonObjects(testsupport::ReadFile(log));
  ASSERT_EQ(faults.size(), 1u) << testsupport::ReadFile(log);
  EXPECT_EQ(faults[0], QJsonObject({{"request", 2},
                                    {"station", 1},
                                    {"type", "poll"},
                                    {"fault", "late"},
                                    {"delay_ms", 600}}));
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0);  // the link went with it
  ::unlink(log.c_str());
  ::rmdir(templ.c_str());
}

// A pty of the test's own as the device: its slave path, the master in
// *master (close-on-exec, or the program would hold the line itself).
std::string TestDevice(int* master) {
  *master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0 || ::grantpt(*master) != 0 || ::unlockpt(*master) != 0)
    return "";
  return ::ptsname(*master);
}

std::string LinkTarget(const std::string& link) {
  char target[256] = {};
  return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// The link of a simulator that runs is its own: a second one is refused
// and leaves it as it is; a link that leads to no simulator is replaced.
TEST(SimProcess, ALinkAnotherSimulatorServesIsRefusedAndKept) {
  testsupport::ScratchDir dir;
  const std::string link = dir.File("tty");
  SimProcess first;
  ASSERT_NO_FATAL_FAILURE(first.Start({"--pty", "-q", "--link", link}));
  const std::string path = first.Line();
  ASSERT_EQ(LinkTarget(link), path);

  SimProcess second;
  ASSERT_NO_FATAL_FAILURE(second.Start({"--pty", "-q", "--link", link}));
  EXPECT_EQ(second.Stop(0), 3);
  EXPECT_NE(second.Errors().find(link + " is taken: it leads to " + path +
                                 ", which zumik-sim (pid "),
            std::string::npos)
      << second.Errors();
  EXPECT_EQ(LinkTarget(link), path);
  const int host = OpenHost(link);
  ASSERT_GE(host, 0);
  EXPECT_EQ(Exchange(host, instrument::PollRequest(1, 2), 10).substr(0, 3),
            "\x02SP");
  ::close(host);
  EXPECT_EQ(first.Stop(SIGTERM), 0);
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0);

  // A pty that no simulator serves: the link to it is an old one.
  int line = -1;
  const std::string unserved = TestDevice(&line);
  ASSERT_EQ(::symlink(unserved.c_str(), link.c_str()), 0);
  SimProcess third;
  ASSERT_NO_FATAL_FAILURE(third.Start({"--pty", "-q", "--link", link}));
  // Line() waits for the announced path, and the link is made before it:
  // read the link only once the path has come.
  const std::string thirds = third.Line();
  EXPECT_EQ(LinkTarget(link), thirds) << third.Errors();
  EXPECT_EQ(third.Stop(SIGTERM), 0);
  ::close(line);
}

// A killed simulator leaves its link, and the kernel gives the number of
// its pseudo-terminal to the next one that asks, here another simulator
// that made no link: the old link leads to a served pseudo-terminal, but
// not to the one it was made for, and a new simulator may take it.
TEST(SimProcess, AnOldLinkToANumberAnotherSimulatorGotIsReplaced) {
  testsupport::ScratchDir dir;
  const std::string link = dir.File("tty");
  SimProcess other;
  ASSERT_NO_FATAL_FAILURE(other.Start({"--pty", "-q"}));
  const std::string othersLine = other.Line();
  ASSERT_EQ(::symlink(othersLine.c_str(), link.c_str()), 0);
  // Made an hour before the pseudo-terminal it leads to.
  struct timespec times[2];
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  SimProcess taker;
  ASSERT_NO_FATAL_FAILURE(taker.Start({"--pty", "-q", "--link", link}));
  const std::string takersLine = taker.Line();
  EXPECT_EQ(LinkTarget(link), takersLine) << taker.Errors();
  // The other simulator goes on serving its own pseudo-terminal.
  const int host = OpenHost(othersLine);
  ASSERT_GE(host, 0);
  EXPECT_EQ(Exchange(host, instrument::PollRequest(1, 2), 10).substr(0, 3),
            "\x02SP");
  ::close(host);
  EXPECT_EQ(taker.Stop(SIGTERM), 0);
  EXPECT_EQ(other.Stop(SIGTERM), 0);
}

// --device takes any terminal; the test plays the line with a pty of its
// own, and closing it ends the program with a line error. A pty keeps the
// speed and the stop bits it is given but always has 8 data bits and no
// parity, so those two are not seen here.
TEST(SimProcess, AnswersOnASerialDevice) {
  int line = -1;
  const std::string device = TestDevice(&line);
  ASSERT_FALSE(device.empty());

  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.Start({"--device", device, "--baud", "19200", "--parity", "even",
                 "--data-bits", "7", "--stop-bits", "2", "--stations", "4"}));
  // The program is ready once it says so on standard error; it has warned
  // that a pseudo-terminal does not apply the character frame.
  EXPECT_TRUE(sim.ErrorSays("answering on " + device)) << sim.Errors();
  EXPECT_NE(sim.Errors().find("warning: a pseudo-terminal carries bytes "
                              "whatever the line settings; 7E2"),
            std::string::npos)
      << sim.Errors();
  termios t{};
  ASSERT_EQ(::tcgetattr(line, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
  EXPECT_TRUE(t.c_cflag & CSTOPB);

  const Bytes answer = Exchange(line, instrument::PollRequest(4, 2), 10);
  EXPECT_EQ(answer.substr(0, 3), "\x02SP");
  ::close(line);
  EXPECT_EQ(sim.Stop(0), 1);
}

// The UUCP lock file of a live program keeps the simulator off the device;
// one of a program that has gone is replaced by its own, removed at exit.
TEST(SimProcess, HonoursAndTakesTheUucpLockFile) {
  testsupport::ScopedLockDir locks;
  int line = -1;
  const std::string device = TestDevice(&line);
  ASSERT_FALSE(device.empty());
  const std::string lock = locks.File(serial::LockFileName(device));
  testsupport::ChildProcess holder;
  ASSERT_TRUE(holder.Start({"/bin/sleep", "30"}));
  std::ofstream(lock) << holder.pid() << "\n";
  SimProcess refused;
  ASSERT_NO_FATAL_FAILURE(refused.Start({"--device", device}));
  EXPECT_EQ(refused.Stop(0), 3);
  EXPECT_NE(
      refused.Errors().find(device + " is in use: sleep (pid " +
                            std::to_string(holder.pid()) + ") holds " + lock),
      std::string::npos)
      << refused.Errors();
  holder.Stop(5);

  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start({"--device", device}));
  EXPECT_TRUE(sim.ErrorSays("answering on " + device)) << sim.Errors();
  EXPECT_NE(sim.Errors().find("warning: removed " + lock), std::string::npos)
      << sim.Errors();
  EXPECT_EQ(Exchange(line, instrument::PollRequest(1, 2), 10).substr(0, 3),
            "\x02SP");
  EXPECT_GT(serial::ReadLockPid(lock), 0);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_EQ(serial::ReadLockPid(lock), -1);
  ::close(line);
}

// Stopped, the simulator leaves the device's settings as it found them.
TEST(SimProcess, PutsTheDeviceBackAsItWas) {
  int line = -1;
  const std::string device = TestDevice(&line);
  ASSERT_FALSE(device.empty());
  // Held open here, the slave keeps its settings between opens.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testsupport::SetCooked(fd));
  termios before{}, after{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start({"--device", device, "-b", "19200"}));
  ASSERT_TRUE(sim.ErrorSays("answering on " + device)) << sim.Errors();
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  EXPECT_EQ(testsupport::SettingsDiffer(before, after), "");
  ::close(fd);
  ::close(line);
}

// The simulator's lines that cannot switch an RS-485 transceiver say so.
TEST(SimProcess, Rs485OnALineThatCannotDoItIsRefused) {
  int line = -1;
  const std::string device = TestDevice(&line);
  ASSERT_FALSE(device.empty());
  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start({"--device", device, "--rs485", "off"}));
  EXPECT_EQ(sim.Stop(0), 3);
  EXPECT_NE(sim.Errors().find(device + ": cannot set RS-485 direction "
                                       "control: Inappropriate ioctl for "
                                       "device (a pseudo-terminal"),
            std::string::npos)
      << sim.Errors();
  ::close(line);
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } usage[] = {
      {{"--pty", "--rs485", "rts-on-send"}, "--rs485 goes with --device"},
      {{"--device", "tcp:127.0.0.1:9", "--rs485", "rts-on-send"},
       "--rs485 needs a serial device"},
      {{"--device", device, "--rs485", "rts"}, "--rs485: off, or rts-on-send"},
  };
  for (const auto& row : usage) {
    SimProcess refused;
    ASSERT_NO_FATAL_FAILURE(refused.Start(row.args));
    EXPECT_EQ(refused.Stop(0), 2) << row.reason;
    EXPECT_NE(refused.Errors().find(row.reason), std::string::npos)
        << refused.Errors();
  }
}

// A connection to the address that a listening simulator printed, or -1.
int Connect(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::atoi(address.c_str() + colon + 1)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Listening, it serves one host after another, and its instruments keep
// what the first one wrote.
TEST(SimProcess, ListensForOneHostAfterAnother) {
  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.Start({"--listen", "tcp:127.0.0.1:0", "--stations", "1"}));
  const std::string address = sim.Line();
  ASSERT_EQ(address.rfind("tcp:127.0.0.1:", 0), 0u) << address;
  ASSERT_NE(address, "tcp:127.0.0.1:0");

  int host = Connect(address);
  ASSERT_GE(host, 0);
  EXPECT_EQ(Exchange(host, instrument::WriteRequest(1, 2, "077.5"), 1), "\x06");
  ::close(host);
  ASSERT_TRUE(sim.ErrorSays("the host closed the connection"));

  host = Connect(address);
  ASSERT_GE(host, 0);
  EXPECT_EQ(Exchange(host, instrument::PollRequest(1, 2), 10),
            instrument::PollAnswer(2, " 77.5"));
  ::close(host);

  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  const QJsonObject requests = sim.Summary()["requests"].toObject();
  EXPECT_EQ(requests["poll"].toInt(), 1) << sim.Errors();
  EXPECT_EQ(requests["write"].toInt(), 1);
}

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// A connection to the Unix socket at path, or -1.
int ConnectUnix(const std::string& path) {
  const sockaddr_un a = UnixAddress(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A socket file at path that nobody listens on, as a simulator that was
// killed leaves it.
bool LeaveStaleSocket(const std::string& path) {
  const sockaddr_un a = UnixAddress(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound =
      fd >= 0 &&
      ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

std::string Command(int fd, const std::string& line) {
  const std::string text = line + "\n";
  EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  return ReadFor(fd, 0, Millis(2000));
}

// The control socket changes the running instruments; it is its owner's
// alone and goes at exit.
TEST(SimProcess, TakesCommandsOnItsControlSocket) {
  testsupport::ScratchDir dir;
  const std::string control = dir.File("control");
  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(
      sim.Start({"--pty", "--quiet", "--control", control}));
  const int host = OpenHost(sim.Line());
  ASSERT_GE(host, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(control.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const int channel = ConnectUnix(control);
  ASSERT_GE(channel, 0);
  EXPECT_EQ(Command(channel, "set 1:SP 61.5"), "ok 61.5\n");
  EXPECT_EQ(Command(channel, "station 2 off"), "ok\n");
  EXPECT_EQ(Command(channel, "set 1:SP x"), "error: 'x' is no number\n");
  EXPECT_EQ(Exchange(host, instrument::PollRequest(1, 2), 10),
            instrument::PollAnswer(2, " 61.5"));
  EXPECT_EQ(Exchange(host, instrument::PollRequest(2, 2), 1, Millis(300)), "");
  // A second connection meanwhile is served as well.
  const int other = ConnectUnix(control);
  ASSERT_GE(other, 0);
  EXPECT_EQ(Command(other, "stations"), "ok 1 2:off\n");
  ::close(other);
  ::close(channel);
  ::close(host);

  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Errors();
  EXPECT_NE(::lstat(control.c_str(), &st), 0);
}

// A socket that a live simulator answers on is refused and left alone; one
// left behind by a simulator that has gone is taken over.
TEST(SimProcess, ControlSocketOfAnotherSimulatorIsLeftAlone) {
  testsupport::ScratchDir dir;
  const std::string control = dir.File("control");
  SimProcess first;
  ASSERT_NO_FATAL_FAILURE(first.Start({"--pty", "-q", "--control", control}));
  ASSERT_FALSE(first.Line().empty());
  SimProcess second;
  ASSERT_NO_FATAL_FAILURE(second.Start({"--pty", "-q", "--control", control}));
  EXPECT_EQ(second.Stop(0), 3);
  EXPECT_NE(second.Errors().find(control + ": another program listens"),
            std::string::npos)
      << second.Errors();
  const int channel = ConnectUnix(control);
  ASSERT_GE(channel, 0);
  EXPECT_EQ(Command(channel, "get 1:SP"), "ok 45\n");
  ::close(channel);
  EXPECT_EQ(first.Stop(SIGTERM), 0);

  ASSERT_TRUE(LeaveStaleSocket(control));
  SimProcess third;
  ASSERT_NO_FATAL_FAILURE(third.Start({"--pty", "-q", "--control", control}));
  ASSERT_FALSE(third.Line().empty()) << third.Errors();
  EXPECT_EQ(third.Stop(SIGTERM), 0);
}

// Commands on standard input, replies after the first line of standard
// output; a preset has set the scene before the line opened.
TEST(SimProcess, TakesCommandsOnStandardInputAfterItsPreset) {
  testsupport::ScratchDir dir;
  const std::string preset = dir.File("plant.txt");
  std::ofstream(preset) << "station 9 on\nset 9:SP 33\n";
  const std::string input = dir.File("input");
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  // Opened for reading and writing, the pipe is there before the program
  // opens it, and this descriptor's close is its end.
  const int commands = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(commands, 0);
  testsupport::ChildProcess sim;
  testsupport::ChildStreams streams;
  streams.in = input;
  ASSERT_TRUE(
      sim.Start({ZUMIK_SIM_PATH, "--pty", "--preset", preset, "--control", "-"},
                streams));
  EXPECT_TRUE(sim.WaitForError("for stations 1,2,9", 3)) << sim.err();
  const int host = OpenHost(sim.FirstLine(3));
  ASSERT_GE(host, 0);
  EXPECT_EQ(Exchange(host, instrument::PollRequest(9, 2), 10),
            instrument::PollAnswer(2, " 33.0"));
  const std::string text = "set 9:SP 34\nget 9:SP\n";
  ASSERT_EQ(::write(commands, text.data(), text.size()), ssize_t(text.size()));
  ASSERT_TRUE(sim.WaitForOutputLines(3, 3)) << sim.out();
  EXPECT_EQ(sim.out().substr(sim.out().find('\n') + 1), "ok 34\nok 34\n");
  // The end of the commands is not the end of the run.
  ::close(commands);
  EXPECT_EQ(Exchange(host, instrument::PollRequest(9, 2), 10),
            instrument::PollAnswer(2, " 34.0"));
  ::close(host);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(3), 0);
}

TEST(SimProcess, ExitCodes) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--pty", "--bogus"}, 2},
      {{}, 2},
      {{"--device", "no-such-device"}, 3},
      {{"--device", "/dev/null"}, 3},        // not a serial line
      {{"--device", "tcp:127.0.0.1:1"}, 3},  // nobody listens there
      {{"--device", "tcp:127.0.0.1"}, 2},
      {{"--listen", "rfc2217:127.0.0.1:0"}, 2},
      {{"--listen", "tcp:127.0.0.1:0", "--pty"}, 2},
      {{"--pty", "--preset", "no-such-preset"}, 2},
      {{"--pty", "--control", "a", "--control", "b"}, 2},
      {{"--pty", "--control", "/no-such-dir/control"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    SimProcess sim;
    ASSERT_NO_FATAL_FAILURE(sim.Start(c.args));
    EXPECT_EQ(sim.Stop(0), c.code);
    if (c.code == 0) {
      EXPECT_NE(
          sim.Output().find(c.args[0] == "--help" ? "Usage:" : "zumik-sim "),
          std::string::npos);
    }
  }
}

}  // namespace
