// What the logins' tests make with the system's own tools: password hashes
// as mkpasswd makes them, and a certificate for 127.0.0.1 from openssl.
#ifndef ZUMIK_TESTS_GATEWAY_HTTP_LOGIN_FIXTURE_H
#define ZUMIK_TESTS_GATEWAY_HTTP_LOGIN_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "child_process.h"

namespace liveview {

// The crypt(3) hash of the password by the method ("yescrypt",
// "sha-512"); the password goes in on standard input, as a person types
// it, not on the command line.
inline std::string Mkpasswd(const char* method, const std::string& password) {
  const std::string file =
      testing::TempDir() + "liveview-mkpasswd-" + std::to_string(getpid());
  std::ofstream(file) << password << "\n";
  testsupport::ChildStreams streams;
  streams.in = file;
  const testsupport::RunResult r = testsupport::RunProgram(
      {ZUMIK_MKPASSWD, "-m", method, "-s"}, 20, streams);
  std::remove(file.c_str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string hash = r.out;
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  return hash;
}

// A self-signed certificate for 127.0.0.1 and its key, in dir as
// cert.pem and key.pem.
inline void MakeCertificate(const std::string& dir) {
  const testsupport::RunResult r = testsupport::RunProgram(
      {ZUMIK_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
       dir + "/key.pem", "-out", dir + "/cert.pem"},
      30);
  ASSERT_EQ(r.exitCode, 0) << "openssl: " << r.err;
}

}  // namespace liveview

#endif  // ZUMIK_TESTS_GATEWAY_HTTP_LOGIN_FIXTURE_H
