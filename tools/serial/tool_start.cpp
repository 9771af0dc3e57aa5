/*
 * Turns stop signals into a flag that loops can test. CatchStopSignals blocks the signals and
 * builds the mask that admits them during a wait; PauseUntil waits under that mask. The handler
 * and RequestStop both set stopRequested, while only the handler sets stopSignalled.
 */
#include "tool_start.h"

#include <poll.h>

#include <cerrno>

#include "fd_io.h"

#ifndef ZUMIK_VERSION
#error "ZUMIK_VERSION: the build names the tools' version"
#endif

namespace serial {

namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t stopSignalled = 0;
sigset_t waitMask;
bool caught = false;

void OnStopSignal(int) {
  stopSignalled = 1;
  stopRequested = 1;
}

}  // namespace

const char* ToolVersion() { return ZUMIK_VERSION; }

const sigset_t* CatchStopSignals(Hangup hangup) {
  // A later call gets the first call's mask, whatever Hangup it passes.
  if (caught) return &waitMask;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigset_t blocked;
  sigemptyset(&blocked);
  const bool reloads = hangup == Hangup::kReloads;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (signal != SIGHUP || !reloads) sigaction(signal, &action, nullptr);
    sigaddset(&blocked, signal);
  }
  // waitMask receives the mask from before the block. The loop below still removes the stop
  // signals from it, since a process can inherit them blocked.
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    if (signal != SIGHUP || !reloads) sigdelset(&waitMask, signal);
  // SIGHUP stays blocked in the waits too: TakeReload takes it.
  if (reloads) sigaddset(&waitMask, SIGHUP);
  caught = true;
  return &waitMask;
}

const volatile sig_atomic_t* StopFlag() { return &stopRequested; }

void RequestStop() { stopRequested = 1; }

bool StopSignalled() { return stopSignalled != 0; }

bool TakeReload() {
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  const timespec now = {0, 0};
  // The zero timeout makes this a poll. SIGHUPs that arrive while blocked merge into one.
  return ::sigtimedwait(&hangup, nullptr, &now) == SIGHUP;
}

bool PauseUntil(Deadline deadline) {
  const sigset_t* signals = caught ? &waitMask : nullptr;
  while (stopRequested == 0) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait = {time_t(ns / 1000000000), long(ns % 1000000000)};
    // After EINTR the flag is tested again and the time left computed anew.
    if (::ppoll(nullptr, 0, &wait, signals) < 0 && errno != EINTR) break;
  }
  return stopRequested == 0;
}

}  // namespace serial
