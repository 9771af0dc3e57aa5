// The least a master can do per exchange over a line, for bench/pty_pair.sh
// and bench/gateway.sh: the request zumik-poll sends in the serial line
// comparison (station 1, two registers from address 0, binary frames; or
// as many registers as given), written through the same port as
// zumik-poll's, and the answer read back; no driver, no judging, no flush.
// What this costs is the line's, not any host's.
//
//   zumik_bench_line_floor DEVICE EXCHANGES [REGISTERS]
//       prints "exchanges N failed F seconds S cpu_seconds C" for the loop.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "instrument.h"
#include "port.h"
#include "timed_exchanges.h"

namespace {

constexpr long long kTimeoutMs = 500;

// One exchange; false when the whole answer did not come in time.
bool Exchange(serial::Port& port, const std::string& request,
              std::size_t answerSize) {
  const serial::Deadline deadline = serial::DeadlineIn(kTimeoutMs);
  if (port.Write(request, deadline).status != serial::PortStatus::kOk)
    return false;
  char buffer[512];
  for (std::size_t got = 0; got < answerSize;) {
    const serial::PortResult r = port.Read(buffer, answerSize - got, deadline);
    if (r.status != serial::PortStatus::kOk) return false;
    got += r.bytes;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s DEVICE EXCHANGES [REGISTERS]\n", argv[0]);
    return 2;
  }
  const long registers = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 2;
  if (registers < 2 || registers > 116 || registers % 2 != 0) {
    std::fprintf(stderr, "REGISTERS: an even count from 2 to 116\n");
    return 2;
  }
  const long exchanges = std::strtol(argv[2], nullptr, 10);
  serial::LineSettings settings;
  settings.baud = 115200;
  std::unique_ptr<serial::Port> port = serial::MakePort(argv[1], settings);
  std::string error;
  if (!port->Open(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  instrument::Request read;
  read.type = instrument::FrameType::kBinaryRead;
  read.tag = 1;
  read.station = 1;
  read.count = int(registers);
  const std::string request = instrument::BinaryRequest(read);
  const std::size_t answerSize =
      instrument::BinaryReadAnswer(read, std::string(2 * registers, '\0'))
          .size();
  return bench::TimeExchanges(
      exchanges, [&] { return Exchange(*port, request, answerSize); });
}
