/*
 * Decides whether a request's login may see the view. Check lets everyone in when there are no
 * users; otherwise it looks for the login among those verified lately, then takes an attempt from
 * the address's bucket and runs crypt, giving the attempt back if the password was right. Buckets
 * and remembered logins are shared between requests and touched only under mutex_; users and key
 * stay as constructed and are read without it.
 */
#include "access.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace liveview {
namespace {

constexpr std::int64_t kRememberMs = 60000;

// crypt(3) of the password with the hash's own method and salt; the
// hash itself when they match. Empty on a failure of crypt.
std::string Crypt(const char* password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password, hash.c_str(), data.get(), sizeof *data);
  // crypt_rn reports a failure as null or as a text starting with '*'; either becomes empty, which
  // equals no non-empty hash.
  std::string text = out && out[0] != '*' ? out : "";
  explicit_bzero(data.get(), sizeof *data);
  return text;
}

}  // namespace

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// With a refill of 12000 ms, an empty bucket holds 2.5 attempts after 30000 ms. The burst caps it,
// and a clock that went back adds nothing.
double LoginLimiter::Left(const Bucket& bucket, std::int64_t nowMs) const {
  const double refilled =
      double(std::max<std::int64_t>(0, nowMs - bucket.atMs)) /
      double(limits_.refillMs);
  return std::min(double(limits_.burst), bucket.attempts + refilled);
}

bool LoginLimiter::Take(const std::string& address, std::int64_t nowMs) {
  auto found = buckets_.find(address);
  if (found == buckets_.end()) {
    if (buckets_.size() >= limits_.addresses) {
      auto oldest = std::min_element(buckets_.begin(), buckets_.end(),
                                     [](const auto& a, const auto& b) {
                                       return a.second.atMs < b.second.atMs;
                                     });
      buckets_.erase(oldest);
    }
    found =
        buckets_.emplace(address, Bucket{double(limits_.burst), nowMs}).first;
  }
  Bucket& b = found->second;
  // The part of an attempt refilled so far is stored with its time even when the answer is no, so
  // asking often does not slow the refill.
  b.attempts = Left(b, nowMs);
  b.atMs = nowMs;
  if (b.attempts < 1) return false;
  b.attempts -= 1;
  return true;
}

void LoginLimiter::GiveBack(const std::string& address) {
  const auto found = buckets_.find(address);
  if (found == buckets_.end()) return;
  found->second.attempts =
      std::min(double(limits_.burst), found->second.attempts + 1);
}

Access::Access(const std::vector<gateway::HttpUser>& users,
               const LoginLimits& limits)
    : users_(users), limiter_(limits) {
  gnutls_rnd(GNUTLS_RND_KEY, key_.data(), key_.size());
}

Access::Verdict Access::Check(const std::string& address, const char* user,
                              const char* password, std::int64_t nowMs) {
  if (open()) return kAllowed;
  if (!user || !password) return kNoLogin;
  const std::string name = user;
  std::string message = name;
  // The zero byte keeps user ab with password c apart from user a with password bc.
  message.push_back('\0');
  message += password;
  std::array<unsigned char, 32> mac{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.data(), key_.size(), message.data(),
                   message.size(), mac.data());
  explicit_bzero(message.data(), message.size());
  const std::string digest(mac.begin(), mac.end());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A remembered login takes no attempt, so it passes even from an address that has none left.
    if (Remembered(name, digest, nowMs)) return kAllowed;
    if (!limiter_.Take(address, nowMs)) return kLimited;
  }
  // The costly check runs without the lock: other requests go on.
  const bool right = Verify(name, password);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!right) return kRefused;
  limiter_.GiveBack(address);
  // One entry a name, written only after a right password, so the map never outgrows the list of
  // users.
  recent_[name] = {digest, nowMs + kRememberMs};
  return kAllowed;
}

bool Access::Remembered(const std::string& user, const std::string& digest,
                        std::int64_t nowMs) {
  const auto found = recent_.find(user);
  return found != recent_.end() && nowMs < found->second.untilMs &&
         ConstantTimeEqual(found->second.digest, digest);
}

// Needs at least one user, since front() stands in for an unknown name; Check returns earlier when
// there are none.
bool Access::Verify(const std::string& user, const char* password) {
  const gateway::HttpUser* known = nullptr;
  for (const gateway::HttpUser& u : users_)
    if (ConstantTimeEqual(u.name, user)) known = &u;
  // An unknown name costs as much as a known one: the time of the answer
  // does not tell which names exist.
  const std::string& hash = known ? known->hash : users_.front().hash;
  const bool same = ConstantTimeEqual(Crypt(password, hash), hash);
  return known && same;
}

}  // namespace liveview
