// Who may see the web view: users of the configuration's users file, each
// logging in with HTTP basic authentication (over TLS wherever the
// configuration lets anyone else reach the view). Passwords are checked by
// crypt(3) against the file's hashes and never kept or logged; failed
// logins are counted and, per client address, slowed to a few a minute.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_ACCESS_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_ACCESS_H

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"

namespace liveview {

// How many failed logins an address may make, and how fast it regains
// them: a burst of `burst`, then one every refillMs.
struct LoginLimits {
  int burst = 5;
  std::int64_t refillMs = 12000;
  // Addresses remembered at once; when full, the one whose last failure
  // lies furthest back is forgotten.
  std::size_t addresses = 4096;
};

// Failed logins per client address, as a bucket of attempts each. An
// attempt is taken before its password is checked, so that many at once
// from one address cannot pass the limit while the checks run, and given
// back when the login was right.
class LoginLimiter {
 public:
  explicit LoginLimiter(const LoginLimits& limits = LoginLimits())
      : limits_(limits) {}
  // False when the address has no attempt left now.
  bool Take(const std::string& address, std::int64_t nowMs);
  void GiveBack(const std::string& address);

 private:
  struct Bucket {
    double attempts = 0;  // left
    std::int64_t atMs = 0;
  };
  // The bucket as it stands at nowMs, refilled for the time since.
  double Left(const Bucket& bucket, std::int64_t nowMs) const;

  const LoginLimits limits_;
  std::map<std::string, Bucket> buckets_;
};

// True when both texts are equal, in a time that depends on their lengths
// only.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

class Access {
 public:
  // kNoLogin: the request carries none (a browser's first request), which
  // is no failed login.
  enum Verdict { kAllowed, kNoLogin, kRefused, kLimited };

  Access(const std::vector<gateway::HttpUser>& users,
         const LoginLimits& limits = LoginLimits());
  // No users: every request is let in.
  bool open() const { return users_.empty(); }
  // The login a request carries (user and password null when it carries
  // none), from the client's address.
  Verdict Check(const std::string& address, const char* user,
                const char* password, std::int64_t nowMs);

 private:
  bool Verify(const std::string& user, const char* password);
  bool Remembered(const std::string& user, const std::string& digest,
                  std::int64_t nowMs);

  std::vector<gateway::HttpUser> users_;
  std::mutex mutex_;  // guards what follows
  LoginLimiter limiter_;
  // The page asks for many paths at once, each with the login: a login
  // verified lately is recognised by a keyed digest of its password (the
  // key random, made at start, in memory only) for a minute, instead of a
  // costly crypt(3) per request.
  std::array<unsigned char, 32> key_{};
  struct Recent {
    std::string digest;
    std::int64_t untilMs = 0;
  };
  std::map<std::string, Recent> recent_;
};

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_ACCESS_H
