// The network forms of a line name: "tcp:HOST:PORT" and
// "rfc2217:HOST:PORT", HOST a name or an address (IPv6 in brackets).
#ifndef ZUMIK_TOOLS_SERIAL_NET_ADDRESS_H
#define ZUMIK_TOOLS_SERIAL_NET_ADDRESS_H

#include <netdb.h>

#include <memory>
#include <string>

namespace serial {

struct NetAddress {
  enum Kind { kNone, kTcp, kRfc2217 } kind = kNone;
  std::string host;  // without brackets
  int port = 0;
};

// What the prefix names: kNone for a line name with neither prefix
// (a device path).
NetAddress::Kind NetKind(const std::string& lineName);

// Reads a network line name; empty on success, else what is wrong.
// Port 0 (any free port) only where anyPort allows it.
std::string ParseNetAddress(const std::string& lineName, bool anyPort,
                            NetAddress* address);

// "tcp:127.0.0.1:4000", "tcp:[::1]:4000": the form the tools read.
std::string NetAddressText(const NetAddress& address);

// The stream addresses of HOST:PORT (passive: to listen on), freed with
// the pointer; null with "NAME: why" in *error when the lookup fails.
using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;
AddressList Resolve(const NetAddress& address, bool passive,
                    std::string* error);

}  // namespace serial

#endif  // ZUMIK_TOOLS_SERIAL_NET_ADDRESS_H
