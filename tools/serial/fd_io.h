// Waiting, reading and writing on a non-blocking descriptor with a
// deadline: what every kind of port does alike. The kinds differ in what a
// read of no bytes means and in how a write is made.
#ifndef ZUMIK_TOOLS_SERIAL_FD_IO_H
#define ZUMIK_TOOLS_SERIAL_FD_IO_H

#include <signal.h>

#include <cstddef>
#include <string>

#include "port.h"

namespace serial {

enum class Descriptor {
  kTerminal,  // a read of no bytes is an idle line, unless poll said hang-up
  kSocket,    // a read of no bytes is the end of the stream
};

PortResult StatusOf(PortStatus status, int error = 0);

// What a call that failed with errno err tells: kHangUp for the errors by
// which a line shows that its far end has gone (a hung-up terminal, a
// closed or reset connection), else kError.
PortStatus FailureStatus(int err);

// Runs the handlers of the signals that are pending and that the wait
// mask lets in; true when there were any. signals: see
// Port::SetWaitSignals (null: none).
bool LetStopSignalsIn(const sigset_t* signals);

// Waits for the events until the deadline: kOk (with *revents) when they
// came, kHangUp when only a hang-up or an error came, kInterrupted when a
// signal of the wait mask came, even while the descriptor was ready.
// signals: see Port::SetWaitSignals.
PortResult WaitFd(int fd, short events, Deadline deadline,
                  const sigset_t* signals, short* revents);

// One read that does not wait: kTimeout when nothing is there.
PortResult ReadNow(int fd, Descriptor kind, char* buffer, std::size_t size);

// Waits until bytes come or the deadline passes, and reads at most size.
// Once the deadline has passed it reads nothing and says kTimeout, however
// many bytes wait: a loop of reads with one deadline ends at it.
PortResult ReadFd(int fd, Descriptor kind, char* buffer, std::size_t size,
                  Deadline deadline, const sigset_t* signals);

// Writes all the bytes, waiting while the descriptor takes no more, until
// the deadline. A socket is written without SIGPIPE.
PortResult WriteFd(int fd, Descriptor kind, const std::string& bytes,
                   Deadline deadline, const sigset_t* signals);

// Reads and drops what is there now, until nothing is or kDrainLimit bytes
// have gone (a peer that sends without end would keep it for ever; what is
// left is noise to the next read); kOk then, with the bytes dropped.
constexpr std::size_t kDrainLimit = 64 * 1024;
PortResult DrainFd(int fd, Descriptor kind);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_FD_IO_H
