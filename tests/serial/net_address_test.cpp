#include "net_address.h"

#include <gtest/gtest.h>

#include "port.h"

namespace {

using serial::NetAddress;

TEST(NetAddress, ReadsTheNetworkForms) {
  const struct {
    const char* spec;
    NetAddress::Kind kind;
    const char* host;
    int port;
  } rows[] = {
      {"tcp:127.0.0.1:4000", NetAddress::kTcp, "127.0.0.1", 4000},
      {"rfc2217:devsrv.plant:2001", NetAddress::kRfc2217, "devsrv.plant", 2001},
      {"tcp:[::1]:65535", NetAddress::kTcp, "::1", 65535},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.spec);
    NetAddress a;
    ASSERT_EQ(serial::ParseNetAddress(row.spec, false, &a), "");
    EXPECT_EQ(a.kind, row.kind);
    EXPECT_EQ(a.host, row.host);
    EXPECT_EQ(a.port, row.port);
    EXPECT_EQ(serial::NetAddressText(a), row.spec);
    EXPECT_EQ(serial::CheckPortSpec(row.spec), "");
  }
}

TEST(NetAddress, RefusesWhatNamesNoPort) {
  for (const char* spec :
       {"tcp:127.0.0.1", "tcp::4000", "tcp:127.0.0.1:", "tcp:127.0.0.1:0",
        "tcp:127.0.0.1:65536", "tcp:127.0.0.1:+80", "rfc2217:::1:4000",
        "tcp:[::1:4000", "tcp:[::1]4000", "rfc2217:host:port"}) {
    SCOPED_TRACE(spec);
    NetAddress a;
    EXPECT_NE(serial::ParseNetAddress(spec, false, &a), "");
    EXPECT_NE(serial::CheckPortSpec(spec), "");
  }
  // Port 0 only for a listener; a path is no network form at all.
  NetAddress a;
  EXPECT_EQ(serial::ParseNetAddress("tcp:127.0.0.1:0", true, &a), "");
  EXPECT_EQ(serial::CheckPortSpec("/dev/ttyUSB0"), "");
  EXPECT_EQ(serial::NetKind("/dev/ttyUSB0"), NetAddress::kNone);
  EXPECT_NE(serial::CheckPortSpec(""), "");
}

}  // namespace
