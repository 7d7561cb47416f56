// Who may use the gateway: the access password (hashed with libsodium's
// memory-hard crypto_pwhash), the rate limit on login attempts, and the
// random session tokens that the session cookie carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexaport::web {

// False when libsodium cannot be started; nothing below works then.
bool InitialiseCrypto();

// The crypto_pwhash string of `password` (interactive limits, Argon2id);
// nullopt when hashing failed (out of memory).
std::optional<std::string> HashPassword(std::string_view password);
// True when `password` matches `hash`; false for a wrong password and for a
// hash that is empty or not a crypto_pwhash string.
bool VerifyPassword(std::string_view hash, std::string_view password);

// A new session token: 32 random bytes as 64 hexadecimal digits.
std::string NewSessionToken();
// Compares two tokens in time that does not depend on where they differ.
bool SameToken(std::string_view a, std::string_view b);

// Login attempts per client address: at most kMaxFailures failed attempts
// within kWindow; further attempts are refused until the oldest failure of
// the window has aged out. A success clears the address's record.
class LoginRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  // Addresses remembered at most; beyond that the stalest records go.
  static constexpr std::size_t kMaxAddresses = 4096;

  // Zero when `address` may try now, else how long it must wait.
  std::chrono::seconds RetryAfter(const std::string& address, Clock::time_point now);
  void RecordFailure(const std::string& address, Clock::time_point now);
  void RecordSuccess(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point windowStart;
  };
  std::map<std::string, Record> records_;
};

}  // namespace vexaport::web
