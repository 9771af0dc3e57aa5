/*
 * Checks line names and builds the kind of port each one stands for, and supplies Port's defaults
 * for a line neither refused nor flooded.
 */
#include "port.h"

#include <cstring>

#include "device_port.h"
#include "net_address.h"
#include "rfc2217_port.h"
#include "tcp_port.h"

namespace serial {

namespace {
// The defaults return references, so they need a string that outlives the call.
const std::string kNone;
}  // namespace

const std::string& Port::refusal() const { return kNone; }

const std::string& Port::flood() const { return kNone; }

std::string Port::failureText(const PortResult& r) const {
  // A flood outranks the errno, which would not tell what broke the line.
  return !flood().empty() ? flood() : std::strerror(r.error);
}

std::string RefusalText(const std::string& words) {
  return "the device server refused the connection" +
         (words.empty() ? std::string(" (it closed it at once)")
                        : ": " + words);
}

std::string CheckPortName(const std::string& lineName) {
  if (lineName.empty()) return "an empty line name";
  if (NetKind(lineName) == NetAddress::kNone) return "";
  NetAddress address;
  return ParseNetAddress(lineName, false, &address);
}

std::unique_ptr<Port> MakePort(const std::string& lineName,
                               const LineSettings& settings) {
  NetAddress address;
  // MakePort reports no error: a malformed network name would become a device path, so
  // CheckPortName has to come first.
  if (NetKind(lineName) == NetAddress::kNone ||
      !ParseNetAddress(lineName, false, &address).empty())
    return std::unique_ptr<Port>(new DevicePort(lineName, settings));
  if (address.kind == NetAddress::kRfc2217)
    return std::unique_ptr<Port>(new Rfc2217Port(address, settings));
  return std::unique_ptr<Port>(new TcpPort(address, settings));
}

}  // namespace serial
