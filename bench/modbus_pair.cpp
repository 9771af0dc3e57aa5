// The yardstick of the serial line comparison: a master and a slave of
// libmodbus's RTU mode (a different protocol's library), one program in two
// roles, for bench/pty_pair.sh.
//
//   zumik_bench_modbus slave DEVICE EXCHANGES
//       answers up to EXCHANGES requests for holding registers, then ends;
//       also ends after 5 s without a request.
//   zumik_bench_modbus master DEVICE EXCHANGES
//       reads two holding registers of slave 1, EXCHANGES times after a
//       first answered read, and prints
//       "exchanges N failed F seconds S cpu_seconds C" for the timed loop.
#include <modbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "timed_exchanges.h"

namespace {

constexpr int kSlave = 1;
constexpr int kBaud = 115200;
constexpr int kRegisters = 2;

modbus_t* Open(const char* device) {
  modbus_t* ctx = modbus_new_rtu(device, kBaud, 'N', 8, 1);
  if (ctx == nullptr || modbus_set_slave(ctx, kSlave) != 0 ||
      modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "%s: %s\n", device, modbus_strerror(errno));
    if (ctx != nullptr) modbus_free(ctx);
    return nullptr;
  }
  return ctx;
}

int Slave(modbus_t* ctx, long exchanges) {
  modbus_mapping_t* map = modbus_mapping_new(0, 0, 16, 0);
  if (map == nullptr) return 1;
  for (int i = 0; i < 16; ++i) map->tab_registers[i] = uint16_t(1000 + i);
  modbus_set_indication_timeout(ctx, 5, 0);
  uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  for (long served = 0; served < exchanges;) {
    const int n = modbus_receive(ctx, query);
    if (n < 0 && errno == ETIMEDOUT) break;  // the master has gone
    if (n <= 0) continue;                    // not for us, or damaged
    if (modbus_reply(ctx, query, n, map) > 0) ++served;
  }
  modbus_mapping_free(map);
  return 0;
}

int Master(modbus_t* ctx, long exchanges) {
  modbus_set_response_timeout(ctx, 0, 500000);
  uint16_t registers[kRegisters];
  return bench::TimeExchanges(exchanges, [&] {
    return modbus_read_registers(ctx, 0, kRegisters, registers) == kRegisters &&
           registers[1] == 1001;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s master|slave DEVICE EXCHANGES\n", argv[0]);
    return 2;
  }
  const std::string role = argv[1];
  const long exchanges = std::strtol(argv[3], nullptr, 10);
  modbus_t* ctx = Open(argv[2]);
  if (ctx == nullptr) return 1;
  const int rc = role == "master"  ? Master(ctx, exchanges)
                 : role == "slave" ? Slave(ctx, exchanges)
                                   : 2;
  modbus_close(ctx);
  modbus_free(ctx);
  return rc;
}
