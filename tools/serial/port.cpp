#include "port.h"

#include "device_port.h"
#include "net_address.h"
#include "rfc2217_port.h"
#include "tcp_port.h"

namespace serial {

std::string CheckPortSpec(const std::string& spec) {
  if (spec.empty()) return "an empty line name";
  if (NetKind(spec) == NetAddress::kNone) return "";
  NetAddress address;
  return ParseNetAddress(spec, false, &address);
}

std::unique_ptr<Port> MakePort(const std::string& spec,
                               const LineSettings& settings) {
  NetAddress address;
  if (NetKind(spec) == NetAddress::kNone ||
      !ParseNetAddress(spec, false, &address).empty())
    return std::unique_ptr<Port>(new DevicePort(spec, settings));
  if (address.kind == NetAddress::kRfc2217)
    return std::unique_ptr<Port>(new Rfc2217Port(address, settings));
  return std::unique_ptr<Port>(new TcpPort(address, settings));
}

}  // namespace serial
