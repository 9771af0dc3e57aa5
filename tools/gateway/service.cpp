/*
 * Sends the gateway's state to systemd through sd_notify and paces the watchdog message from the
 * time the caller passes in.
 */
#include "service.h"

#include <systemd/sd-daemon.h>

namespace gateway {

Service::Service() {
  uint64_t usec = 0;
  // The interval comes in microseconds; dividing by 2e6 gives half of it in seconds, so 30000000
  // becomes 15.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
    watchdogEvery_ = double(usec) / 2e6;
}

void Service::Ready(const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void Service::Status(const std::string& status) {
  sd_notify(0, ("STATUS=" + status).c_str());
}

void Service::Reloading() { sd_notify(0, "RELOADING=1"); }

void Service::Stopping() { sd_notify(0, "STOPPING=1"); }

void Service::Tick(double now) {
  if (watchdogEvery_ <= 0 || now - lastPing_ < watchdogEvery_) return;
  lastPing_ = now;
  sd_notify(0, "WATCHDOG=1");
}

}  // namespace gateway
