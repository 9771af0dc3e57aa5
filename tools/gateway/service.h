// What systemd hears from the gateway (Type=notify): readiness, reloads,
// the stop, and the watchdog, which the exchange loop keeps so that a hung
// loop is restarted. Outside systemd every call does nothing.
#ifndef ZUMIK_TOOLS_GATEWAY_SERVICE_H
#define ZUMIK_TOOLS_GATEWAY_SERVICE_H

#include <string>

namespace gateway {

class Service {
 public:
  Service();
  void Ready(const std::string& status);
  // What the gateway does or waits for, as systemctl status shows it.
  void Status(const std::string& status);
  void Reloading();
  void Stopping();
  // Called by the loop; tells the watchdog at half its interval.
  void Tick(double now);
  // How often Tick must come for the watchdog, in seconds; 0: no watchdog.
  double tickEvery() const { return watchdogEvery_; }

 private:
  double watchdogEvery_ = 0;  // seconds; 0: no watchdog
  double lastPing_ = -1;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_SERVICE_H
