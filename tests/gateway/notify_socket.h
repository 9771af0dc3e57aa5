// What systemd hears from a Type=notify service, played by a test: an
// abstract datagram socket that a program started while the socket's
// environment is set (NOTIFY_SOCKET, and WATCHDOG_USEC for a watchdog)
// sends its readiness, status lines and watchdog pings to, each kept with
// the time it came.
#ifndef ZUMIK_TESTS_GATEWAY_NOTIFY_SOCKET_H
#define ZUMIK_TESTS_GATEWAY_NOTIFY_SOCKET_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gwtest {

class NotifySocket {
 public:
  NotifySocket();
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Sets NOTIFY_SOCKET (and WATCHDOG_USEC, when watchdogSeconds > 0) for
  // the programs started from now on, until the socket goes.
  void SetEnvironment(double watchdogSeconds = 0);

  // One assignment of a notification ("STATUS=polling ...", "WATCHDOG=1").
  struct Notice {
    std::string text;
    double at = 0;  // monotonic seconds
  };
  std::vector<Notice> Notices() const;
  // Waits until an assignment that holds the text has come.
  bool WaitFor(const std::string& text, double seconds) const;

 private:
  void Receive();

  int fd_ = -1;
  std::string name_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
};

}  // namespace gwtest

#endif  // ZUMIK_TESTS_GATEWAY_NOTIFY_SOCKET_H
