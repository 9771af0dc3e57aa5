/*
 * Reads network line names into a NetAddress, writes them back as text and looks up their socket
 * addresses. The prefix alone decides the kind; ParseNetAddress then splits host from port and
 * fills the caller's address only when both are good. Resolve takes such an address and returns a
 * list that frees itself.
 */
#include "net_address.h"

#include "command_line.h"

namespace serial {

namespace {

const char kTcpPrefix[] = "tcp:";
const char kRfc2217Prefix[] = "rfc2217:";
constexpr long kHighestPort = 65535;

// The kinds' prefixes are read in any case: TCP:host:port too.
bool StartsWith(const std::string& text, const char* prefix) {
  const std::size_t n = std::string(prefix).size();
  // Only the text is lowered, so a prefix passed in must be lower case already. A text shorter
  // than the prefix simply compares unequal.
  return cli::Lower(text.substr(0, n)) == prefix;
}

// HOST of "HOST:PORT": everything before the last colon, an IPv6 address
// in brackets.
bool SplitHost(const std::string& rest, std::string* host, std::string* port) {
  std::size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    // "[::1]:4000" gives host "::1" and port "4000"; the colon must follow the bracket directly.
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() ||
        rest[close + 1] != ':')
      return false;
    *host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    *host = rest.substr(0, colon);
    // A colon left in the host means an IPv6 address without brackets, as in "::1:4000", where the
    // port cannot be told from the address.
    if (host->find(':') != std::string::npos) return false;
  }
  *port = rest.substr(colon + 1);
  // The port text is not checked here; both callers pass it to ParseInteger.
  return !host->empty();
}

// A bare HOST:PORT is most likely meant as tcp:HOST:PORT.
std::string NotNetAddress(const std::string& lineName) {
  std::string host, port;
  long number = 0;
  // "localhost:4000" earns the hint, while "/dev/ttyUSB0" has no colon and gets the plain message.
  const bool bare = SplitHost(lineName, &host, &port) &&
                    cli::ParseInteger(port, 0, kHighestPort, &number);
  return lineName + ": not tcp: or rfc2217:" +
         (bare ? "; did you mean " + std::string(kTcpPrefix) + lineName + "?"
               : std::string());
}

}  // namespace

NetAddress::Kind NetKind(const std::string& lineName) {
  if (StartsWith(lineName, kTcpPrefix)) return NetAddress::kTcp;
  if (StartsWith(lineName, kRfc2217Prefix)) return NetAddress::kRfc2217;
  return NetAddress::kNone;
}

std::string ParseNetAddress(const std::string& lineName, bool anyPort,
                            NetAddress* address) {
  NetAddress a;
  a.kind = NetKind(lineName);
  if (a.kind == NetAddress::kNone) return NotNetAddress(lineName);
  // Cut by length from the original text, so the host keeps its case and the message below can
  // repeat the prefix as it was typed.
  const std::string rest = lineName.substr(
      std::string(a.kind == NetAddress::kTcp ? kTcpPrefix : kRfc2217Prefix)
          .size());
  std::string port;
  const std::string form = " (HOST:PORT, e.g. 127.0.0.1:4000 or [::1]:4000)";
  if (!SplitHost(rest, &a.host, &port))
    return lineName + ": expected " +
           lineName.substr(0, lineName.size() - rest.size()) + "HOST:PORT" +
           form;
  if (!cli::ParseInteger(port, anyPort ? 0 : 1, kHighestPort, &a.port))
    return lineName + ": the port must be " + (anyPort ? "0" : "1") +
           " to 65535";
  *address = a;
  return "";
}

std::string NetAddressText(const NetAddress& address) {
  // A host with a colon gets its brackets back, so ParseNetAddress can read the result again.
  const std::string host = address.host.find(':') != std::string::npos
                               ? "[" + address.host + "]"
                               : address.host;
  return std::string(address.kind == NetAddress::kRfc2217 ? kRfc2217Prefix
                                                          : kTcpPrefix) +
         host + ":" + std::to_string(address.port);
}

AddressList Resolve(const NetAddress& address, bool passive,
                    std::string* error) {
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses may come back, so a caller should be ready for several entries.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  const int lookup =
      ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0) {
    *error = NetAddressText(address) + ": " + ::gai_strerror(lookup);
    // *error is written only on this path; a successful lookup leaves it as it was.
    found = nullptr;
  }
  // The whole list is freed at once, so no entry may be used after the pointer has gone.
  return AddressList(found, [](addrinfo* list) {
    if (list != nullptr) ::freeaddrinfo(list);
  });
}

}  // namespace serial
