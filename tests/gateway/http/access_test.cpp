// Who may see the web view: the failed logins' limit per address, and the
// server with users over TLS, asked by curl as a script would, with a
// certificate openssl made for the test.
#include "access.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "login_fixture.h"
#include "server_fixture.h"

namespace liveview {
namespace {

TEST(LoginLimiter, ABurstThenOneAttemptPerRefill) {
  LoginLimits limits;
  limits.burst = 2;
  limits.refillMs = 1000;
  limits.addresses = 2;
  LoginLimiter limiter(limits);
  const struct {
    const char* address;
    std::int64_t ms;
    bool may;
  } steps[] = {
      {"10.0.0.1", 0, true},
      {"10.0.0.1", 10, true},
      {"10.0.0.1", 20, false},  // the burst is spent
      {"10.0.0.2", 30, true},   // another address has its own
      {"10.0.0.1", 999, false},
      {"10.0.0.1", 1020, true},
      {"10.0.0.1", 1030, false},
      {"10.0.0.3", 1040, true},  // a third: the stalest (.2) is forgotten
      {"10.0.0.1", 1050, false},
      {"10.0.0.2", 1060, true},
  };
  for (const auto& s : steps)
    EXPECT_EQ(limiter.Take(s.address, s.ms), s.may) << s.address << " " << s.ms;
  // A right login gives its attempt back.
  limiter.GiveBack("10.0.0.1");
  EXPECT_TRUE(limiter.Take("10.0.0.1", 1070));
  EXPECT_FALSE(limiter.Take("10.0.0.1", 1080));
}

TEST(Access, ChecksTheHashesAndTellsNoLoginFromAWrongOne) {
  Access access({{"anna", Mkpasswd("yescrypt", "pump-room-7")},
                 {"bert", Mkpasswd("sha-512", "pump-room-8")}});
  const struct {
    const char* user;
    const char* password;
    Access::Verdict verdict;
  } rows[] = {
      {"anna", "pump-room-7", Access::kAllowed},
      {"bert", "pump-room-8", Access::kAllowed},
      {"anna", "pump-room-8", Access::kRefused},
      {"anna", "", Access::kRefused},
      {"carl", "pump-room-7", Access::kRefused},
      {nullptr, nullptr, Access::kNoLogin},
  };
  for (const auto& r : rows)
    EXPECT_EQ(access.Check("127.0.0.1", r.user, r.password, 0), r.verdict)
        << (r.user ? r.user : "none") << " " << (r.password ? r.password : "");
  EXPECT_EQ(Access({}).Check("127.0.0.1", nullptr, nullptr, 0),
            Access::kAllowed);
}

class LoginTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    MakeCertificate(dir_.path());
    options_.users = {{"anna", Mkpasswd("yescrypt", "pump-room-7")}};
    options_.tlsCert = dir_.File("cert.pem");
    options_.tlsKey = dir_.File("key.pem");
    options_.loginLimits.burst = 3;
    options_.loginLimits.refillMs = 600000;
  }
  // The status curl saw (0: no HTTP answer), checking the server's
  // certificate against the one made here.
  int Curl(const std::string& path, const std::string& login = "") {
    std::vector<std::string> argv = {
        ZUMIK_CURL,     "-sS",        "-o", "/dev/null", "-w",
        "%{http_code}", "--max-time", "10", "--cacert",  dir_.File("cert.pem")};
    if (!login.empty()) {
      argv.push_back("-u");
      argv.push_back(login);
    }
    argv.push_back(server_->url() + path.substr(1));
    const testsupport::RunResult r = testsupport::RunProgram(argv, 20);
    return std::atoi(r.out.c_str());
  }
  std::uint64_t Metric(const std::string& name) {
    const std::string text = feed_.MetricsText();
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos
               ? ~0ull
               : std::stoull(text.substr(at + name.size() + 2));
  }
  testsupport::ScratchDir dir_{"zumik-liveview-login"};
};

TEST_F(LoginTest, OnlyARightLoginOverTlsIsAnswered) {
  Start();
  ASSERT_EQ(server_->url().rfind("https://127.0.0.1:", 0), 0u)
      << server_->url();
  // Plain HTTP to the TLS listener gets no HTTP answer at all.
  EXPECT_EQ(Get("/api/values").status, 0);
  // Each step and the counts after it. A request without a login is no
  // failure; the third failure spends the address's attempts, and what
  // follows from it is refused unheard, while the login it had right
  // stays good.
  const struct {
    const char* path;
    const char* login;
    int status;
    std::uint64_t failures, limited;
  } steps[] = {
      {"/api/values", "", 401, 0, 0},
      {"/api/values", "anna:pump-room-7", 200, 0, 0},
      {"/metrics", "anna:pump-room-7", 200, 0, 0},
      {"/api/values", "anna:pump-room-8", 401, 1, 0},
      {"/", "carl:pump-room-7", 401, 2, 0},
      {"/", "anna:guess-3", 401, 3, 0},
      {"/", "anna:guess-4", 429, 3, 1},
      {"/", "anna:guess-5", 429, 3, 2},
      {"/api/values", "anna:pump-room-7", 200, 3, 2},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Curl(s.path, s.login), s.status) << s.path << " " << s.login;
    EXPECT_EQ(Metric("zumik_gateway_http_login_failures_total"), s.failures)
        << s.login;
    EXPECT_EQ(Metric("zumik_gateway_http_logins_limited_total"), s.limited)
        << s.login;
  }
}

TEST_F(LoginTest, AKeyThatIsNotTheCertificatesFailsTheStart) {
  options_.tlsKey = dir_.File("cert.pem");
  HttpServer server(&feed_, options_);
  std::string error;
  EXPECT_FALSE(server.Start(&error));
  EXPECT_NE(error.find("are no pair of PEM files GnuTLS takes"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace liveview
