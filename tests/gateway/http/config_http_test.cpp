// The configuration's http section: the web view's address and history,
// each wrong value named by FILE:LINE:COLUMN; the plan names the view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "config.h"
#include "login_fixture.h"
#include "web_view.h"

namespace liveview {
namespace {

const char* const kBase =
    "line: /dev/ttyUSB0\n"
    "broker: {host: 127.0.0.1}\n"
    "prefix: plant/line1\n"
    "groups:\n"
    "  - period_ms: 500\n"
    "    variables:\n"
    "      - {name: reactor_temp, station: 1, parameter: PV, unit: degC}\n"
    "  - period_ms: 2000\n"
    "    variables:\n"
    "      - {name: flow, station: 2, parameter: PV, unit: m3/h}\n";

// A file of the temporary directory for this test alone: ctest runs the
// tests of the file in parallel processes.
std::string TestFile(const std::string& name) {
  // current_test_info() is null outside a running test, so this can't serve a static initializer.
  // Within one test the same name gives the same path again.
  return testing::TempDir() + "liveview-" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
         name;
}

// Writes kBase with the given section after it, loads that and removes the file. An empty http
// string gives a configuration without the section. The result is LoadConfig's own, and the
// messages come back through errors.
bool Load(const std::string& http, gateway::Config* config,
          std::string* errors) {
  // A file of this process's own: CTest runs each case as a process, side
  // by side.
  const std::string path = testing::TempDir() + "liveview-config-" +
                           std::to_string(getpid()) + ".yaml";
  // The unnamed stream closes at the end of this statement, which puts the text on disk before
  // LoadConfig opens the file. A named stream would have to be closed first.
  std::ofstream(path) << kBase << http;
  const bool loaded = gateway::LoadConfig(path, config, errors);
  std::remove(path.c_str());
  return loaded;
}

TEST(HttpConfig, TheSectionAndItsDefaults) {
  gateway::Config config;
  std::string errors;
  ASSERT_TRUE(Load("", &config, &errors)) << errors;
  EXPECT_FALSE(config.http.enabled);
  // The address is beyond loopback and no users are given, so allow_anonymous is needed for this
  // section to load at all.
  ASSERT_TRUE(
      Load("http:\n  listen: 0.0.0.0:8080\n  history_samples: 100\n"
           "  history_max_mib: 2\n  allow_anonymous: true\n",
           &config, &errors))
      << errors;
  EXPECT_TRUE(config.http.enabled);
  EXPECT_EQ(config.http.listen, "0.0.0.0:8080");
  const FeedLimits limits = FeedLimitsOf(config.http);
  EXPECT_EQ(limits.historySamples, 100u);
  // The file gives MiB and the feed takes bytes: 2 becomes 2 << 20 = 2097152.
  EXPECT_EQ(limits.historyBytes, 2u << 20);
  EXPECT_NE(gateway::PlanText(config).find("web view on 0.0.0.0:8080"),
            std::string::npos);
  // The page's groups are numbered as the plan numbers them.
  const std::vector<Variable> v = VariablesOf(config);
  // An assertion that stops the test, since the lines below index both entries.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].name, "reactor_temp");
  EXPECT_EQ(v[0].group, 1);
  EXPECT_EQ(v[1].station, 2);
  EXPECT_EQ(v[1].unit, "m3/h");
  EXPECT_EQ(v[1].group, 2);
}

TEST(HttpConfig, WrongValuesAreNamedByPlace) {
  struct Row {
    const char* http;
    const char* error;
  } rows[] = {
      {"http:\n  listen: 8080\n", ":12:11: '8080' is no address to listen on"},
      {"http:\n  listen: 127.0.0.1:99999\n", ":12:11: '127.0.0.1:99999'"},
      {"http:\n  port: 8080\n",
       ":12:3: unknown key 'port' in http (allowed: "
       "listen, history_samples, history_max_mib, users_file, tls_cert, "
       "tls_key, allow_anonymous)"},
      {"http:\n  history_samples: 10\n", ":12:3: http lacks the key 'listen'"},
      {"http:\n  listen: 127.0.0.1:0\n  history_samples: -1\n",
       ":13:20: expected a whole number from 0 to 1000000"},
      {"http:\n  listen: 127.0.0.1:0\n  history_max_mib: 0\n",
       ":13:20: expected a whole number from 1 to 4096"},
      {"http: 8080\n", ":11:7: http must be a map of keys"},
  };
  for (const Row& r : rows) {
    gateway::Config config;
    std::string errors;
    EXPECT_FALSE(Load(r.http, &config, &errors)) << r.http;
    // The expected text starts at the colon after the file name, because the path holds the
    // process id and differs from run to run.
    EXPECT_NE(errors.find(r.error), std::string::npos) << r.http << errors;
  }
}

// A second call in the same test overwrites the first file, so a path handed out earlier then
// leads to the new text. Load the configuration before calling again.
std::string UsersFile(const std::string& text) {
  const std::string path = TestFile("users");
  std::ofstream(path) << text;
  return path;
}

// First a file with both accepted schemes, then one fault per row, and last a file that does not
// exist.
TEST(HttpConfig, TheUsersFileTakesTodaysHashesOnly) {
  const std::string yescrypt = Mkpasswd("yescrypt", "pump-room-7");
  const std::string sha512 = Mkpasswd("sha-512", "pump-room-8");
  // Checks the helper before the loader: "$y$" marks yescrypt and "$6$" SHA-512 crypt. With
  // another scheme from Mkpasswd, a refusal further down would be blamed on the wrong code.
  ASSERT_EQ(yescrypt.rfind("$y$", 0), 0u) << yescrypt;
  ASSERT_EQ(sha512.rfind("$6$", 0), 0u) << sha512;
  gateway::Config config;
  std::string errors;
  // The comment line, the blank line and the CRLF ending are there on purpose: the file must still
  // give two users, and bert's hash must compare equal without the carriage return.
  ASSERT_TRUE(Load("http:\n  listen: 127.0.0.1:0\n  users_file: " +
                       UsersFile("# operators\nanna:" + yescrypt +
                                 "\n\nbert:" + sha512 + "\r\n"),
                   &config, &errors))
      << errors;
  ASSERT_EQ(config.http.users.size(), 2u);
  EXPECT_EQ(config.http.users[0].name, "anna");
  EXPECT_EQ(config.http.users[0].hash, yescrypt);
  EXPECT_EQ(config.http.users[1].hash, sha512);
  EXPECT_NE(gateway::PlanText(config).find("plain HTTP, 2 users from " +
                                           config.http.usersFile),
            std::string::npos)
      << gateway::PlanText(config);

  // Weaker hashes and plain passwords are refused, and the message names
  // the line but never shows what the line holds.
  const struct {
    // A std::string, not a pointer, because some rows are put together at run time from the hashes
    // made above.
    std::string text;
    const char* error;
  } rows[] = {
      {"anna:$1$abcdefgh$abcdefghijklmnopqrstuv\n", "line 1: the hash is "},
      {"anna:secret-in-the-clear\n", "line 1: the hash is neither"},
      {"# nobody\n\nanna\n", "line 3: expected NAME:HASH"},
      {":" + yescrypt + "\n", "line 1: expected NAME:HASH"},
      {"anna:" + yescrypt + "\nanna:" + sha512 + "\n",
       "line 2: the user 'anna' is there twice"},
      {"# nobody\n", "names no user"},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(
        Load("http:\n  listen: 127.0.0.1:0\n  users_file: " + UsersFile(r.text),
             &config, &errors))
        << r.text;
    EXPECT_NE(errors.find(r.error), std::string::npos) << r.text << errors;
    // All three searches run for all rows, whichever text the row's own file holds.
    EXPECT_EQ(errors.find("secret-in-the-clear"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("$1$abcdefgh"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(yescrypt), std::string::npos) << errors;
  }
  EXPECT_FALSE(Load("http:\n  listen: 127.0.0.1:0\n  users_file: " +
                        testing::TempDir() + "no-such-users",
                    &config, &errors));
  EXPECT_NE(errors.find("cannot read the users file"), std::string::npos);
}

// Beyond loopback the view needs a login over TLS, or the file's word that
// anyone may see it.
TEST(HttpConfig, AnAddressBeyondLoopbackNeedsLoginsOverTls) {
  // These fragments carry their own two-space indent and final newline, so the rows can append
  // them to a listen line in any combination.
  const std::string users =
      "  users_file: " +
      UsersFile("anna:" + Mkpasswd("yescrypt", "x1") + "\n") + "\n";
  // Rows with this file as certificate and key are taken, so loading the configuration asks for
  // readable files and does not parse them. Whether they are a pair comes out when the server
  // starts.
  const std::string cert = TestFile("cert.pem");
  std::ofstream(cert) << "not checked here\n";
  const std::string tls = "  tls_cert: " + cert + "\n  tls_key: " + cert + "\n";
  const char* const kRefused = "is not loopback: anyone on that network";
  const struct {
    std::string http;
    const char* error;  // null: taken
  } rows[] = {
      {"  listen: 127.0.0.1:8080\n", nullptr},
      {"  listen: 127.3.4.5:8080\n", nullptr},
      {"  listen: '[::1]:8080'\n", nullptr},
      {"  listen: localhost:8080\n", nullptr},
      {"  listen: 127.0.0.1:8080\n" + users, nullptr},
      {"  listen: 0.0.0.0:8080\n", kRefused},
      {"  listen: '[::]:8080'\n", kRefused},
      {"  listen: 192.0.2.10:8080\n", kRefused},
      {"  listen: plant-gw:8080\n", kRefused},
      {"  listen: 0.0.0.0:8080\n" + users, kRefused},
      {"  listen: 0.0.0.0:8080\n" + tls, kRefused},
      {"  listen: 0.0.0.0:8080\n" + users + tls, nullptr},
      {"  listen: 0.0.0.0:8080\n  allow_anonymous: true\n", nullptr},
      {"  listen: 0.0.0.0:8080\n  allow_anonymous: true\n" + tls, nullptr},
      {"  listen: 0.0.0.0:8080\n  allow_anonymous: true\n" + users,
       "allow_anonymous: true and a users_file exclude each other"},
      {"  listen: 127.0.0.1:8080\n  tls_cert: " + cert + "\n",
       "TLS needs both tls_cert and tls_key"},
      {"  listen: 127.0.0.1:8080\n  tls_key: /no/such/key.pem\n  tls_cert: " +
           cert + "\n",
       "cannot read '/no/such/key.pem'"},
  };
  for (const auto& r : rows) {
    gateway::Config config;
    std::string errors;
    // Compares in both directions: a row without an error must load, and a row with one must fail.
    EXPECT_EQ(Load("http:\n" + r.http, &config, &errors), r.error == nullptr)
        << r.http << errors;
    if (r.error) {
      EXPECT_NE(errors.find(r.error), std::string::npos) << r.http << errors;
    }
  }
}

// Without a decimals key, binary frames give 3 and the frames of kBase give 1; a given value wins.
TEST(HttpConfig, DecimalsFollowTheFramesUnlessGiven) {
  gateway::Config config;
  std::string errors;
  const std::string path = TestFile("decimals.yaml");
  // Written out in full instead of through Load, because kBase has no frames key and names its
  // variables by station and parameter, not by register.
  std::ofstream(path)
      << "line: /dev/ttyUSB0\nframes: binary\n"
         "broker: {host: 127.0.0.1}\nprefix: p\ngroups:\n"
         "  - period_ms: 500\n    variables:\n"
         "      - {name: a, register: '0:0:2'}\n"
         "      - {name: b, register: '0:2:2', decimals: 0}\n"
         "      - {name: sp, register: '0:4:2', writable: true}\n";
  ASSERT_TRUE(gateway::LoadConfig(path, &config, &errors)) << errors;
  const std::vector<Variable> binary = VariablesOf(config);
  EXPECT_EQ(binary[0].decimals, 3);
  // A given 0 must not be taken for a missing key, which would make it 3.
  EXPECT_EQ(binary[1].decimals, 0);
  EXPECT_FALSE(binary[0].step);
  EXPECT_TRUE(binary[2].step);  // written: it holds until the next write
  // The ASCII frames' field has one decimal; the set point is a step.
  ASSERT_TRUE(Load("", &config, &errors)) << errors;
  EXPECT_EQ(VariablesOf(config)[0].decimals, 1);
  // The six spaces make this line the third variable of kBase's second group list. Its 7 is one
  // above the highest value taken.
  std::ofstream(path) << kBase
                      << "      - {name: sp, station: 2, parameter: SP, "
                         "decimals: 7}\n";
  EXPECT_FALSE(gateway::LoadConfig(path, &config, &errors));
  EXPECT_NE(errors.find("expected a whole number from 0 to 6"),
            std::string::npos)
      << errors;
  std::ofstream(path) << kBase
                      << "      - {name: sp, station: 2, parameter: SP}\n";
  ASSERT_TRUE(gateway::LoadConfig(path, &config, &errors)) << errors;
  // Index 2 is the appended sp. Its parameter SP makes it a step although writable is not given;
  // flow, a PV, stays none.
  EXPECT_TRUE(VariablesOf(config)[2].step);
  EXPECT_FALSE(VariablesOf(config)[1].step);
}

}  // namespace
}  // namespace liveview
