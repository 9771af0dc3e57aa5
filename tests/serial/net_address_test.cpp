/*
 * Checks how a line name is sorted into a network address or a path, and which names are refused.
 * The parser returns its complaint as text, empty for success, and fills the address it is given.
 * The port name check is run on the same names, so the two must agree on what is valid.
 */
#include "net_address.h"

#include <gtest/gtest.h>

#include "port.h"

namespace {

using serial::NetAddress;

TEST(NetAddress, ReadsTheNetworkForms) {
  const struct {
    const char* lineName;
    NetAddress::Kind kind;
    const char* host;
    int port;
  } rows[] = {
      {"tcp:127.0.0.1:4000", NetAddress::kTcp, "127.0.0.1", 4000},
      {"rfc2217:devsrv.plant:2001", NetAddress::kRfc2217, "devsrv.plant", 2001},
      {"tcp:[::1]:65535", NetAddress::kTcp, "::1", 65535},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lineName);
    NetAddress a;
    ASSERT_EQ(serial::ParseNetAddress(row.lineName, false, &a), "");
    EXPECT_EQ(a.kind, row.kind);
    EXPECT_EQ(a.host, row.host);
    EXPECT_EQ(a.port, row.port);
    // Writing the address back must restore the brackets that parsing took off an IPv6 host.
    EXPECT_EQ(serial::NetAddressText(a), row.lineName);
    EXPECT_EQ(serial::CheckPortName(row.lineName), "");
  }
}

// An IPv6 host without brackets is refused because its colons cannot be told from the one before
// the port. Ports are plain digits from 1 to 65535, so +80 and 65536 both fail.
TEST(NetAddress, RefusesWhatNamesNoPort) {
  for (const char* lineName :
       {"tcp:127.0.0.1", "tcp::4000", "tcp:127.0.0.1:", "tcp:127.0.0.1:0",
        "tcp:127.0.0.1:65536", "tcp:127.0.0.1:+80", "rfc2217:::1:4000",
        "tcp:[::1:4000", "tcp:[::1]4000", "rfc2217:host:port"}) {
    SCOPED_TRACE(lineName);
    NetAddress a;
    EXPECT_NE(serial::ParseNetAddress(lineName, false, &a), "");
    EXPECT_NE(serial::CheckPortName(lineName), "");
  }
  // Port 0 only for a listener; a path is no network form at all.
  NetAddress a;
  // The second argument is what admits port 0; the same name was refused above with false.
  EXPECT_EQ(serial::ParseNetAddress("tcp:127.0.0.1:0", true, &a), "");
  EXPECT_EQ(serial::CheckPortName("/dev/ttyUSB0"), "");
  EXPECT_EQ(serial::NetKind("/dev/ttyUSB0"), NetAddress::kNone);
  EXPECT_NE(serial::CheckPortName(""), "");
}

// The kinds' prefixes in any case; a bare HOST:PORT is pointed to tcp:.
TEST(NetAddress, PrefixesInAnyCaseAndABareAddressGetsAHint) {
  const struct {
    const char* lineName;
    NetAddress::Kind kind;
  } rows[] = {{"TCP:127.0.0.1:4000", NetAddress::kTcp},
              {"Rfc2217:127.0.0.1:4000", NetAddress::kRfc2217}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lineName);
    NetAddress a;
    ASSERT_EQ(serial::ParseNetAddress(row.lineName, false, &a), "");
    EXPECT_EQ(a.kind, row.kind);
    EXPECT_EQ(a.port, 4000);
  }
  // The hint is given only where adding the prefix would make a usable name, so the device path
  // below gets the plain refusal.
  NetAddress a;
  EXPECT_EQ(serial::ParseNetAddress("127.0.0.1:4000", true, &a),
            "127.0.0.1:4000: not tcp: or rfc2217:; did you mean "
            "tcp:127.0.0.1:4000?");
  EXPECT_EQ(serial::ParseNetAddress("/dev/ttyS0", true, &a),
            "/dev/ttyS0: not tcp: or rfc2217:");
}

}  // namespace
