// The gateway and the broker over TLS, with a CA and certificates that the
// test makes with openssl: the gateway checks the broker's certificate and
// shows its own; with a CA that did not sign the broker's it never talks.
#include "gateway_fixture.h"

namespace gwtest {
namespace {

class GatewayTls : public GatewayTest {
 protected:
  std::string TlsConfig(const std::string& ca) const {
    std::string text = ExampleConfig();
    const std::string port = "  port: " + std::to_string(port_) + "\n";
    text.replace(text.find(port), port.size(),
                 port + "  tls:\n    ca_file: " + dir_.File(ca) +
                     "\n    cert_file: " + dir_.File("client.crt") +
                     "\n    key_file: " + dir_.File("client.key") + "\n");
    return text;
  }
};

TEST_F(GatewayTls, TheBrokerIsCheckedAgainstTheCaAndSeesTheClientsCertificate) {
  MakeCertificates();
  StartBroker(true);
  StartSimulator();
  ASSERT_TRUE(sub_.Connect(port_, dir_.File("ca.crt"), dir_.File("client.crt"),
                           dir_.File("client.key")));

  // A CA that did not sign the broker's certificate: no connection.
  StartGateway(WriteConfig(TlsConfig("other-ca.crt"), "wrong-ca.yaml"));
  EXPECT_FALSE(sub_.WaitForPayload(kStatus, "online", 2.5));
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  EXPECT_NE(GatewayLog().find("certificate verify failed"), std::string::npos)
      << GatewayLog();

  StartGateway(WriteConfig(TlsConfig("ca.crt")));
  EXPECT_TRUE(sub_.WaitForPayload(kStatus, "online", 8)) << GatewayLog();
  EXPECT_TRUE(sub_.WaitFor(
      std::string(kPrefix) + "/reactor_temp",
      [](const std::string& p) {
        return Json(p).value("quality").toString() == "good";
      },
      5));
  EXPECT_EQ(StopGateway(), 0) << GatewayLog();
  EXPECT_TRUE(sub_.WaitForPayload(kStatus, "offline", 3));
}

}  // namespace
}  // namespace gwtest
