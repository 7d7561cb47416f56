/*
 * Wraps libsodium for the gateway's access checks: password hashing and checking, random
 * hexadecimal session tokens compared in constant time, and a failure counter per client address.
 * Login code asks RetryAfter before checking a password, then reports the outcome with
 * RecordFailure or RecordSuccess.
 */
#include "web/access_control.h"

#include <sodium.h>

#include <array>

namespace vexaport::web {

bool InitialiseCrypto() { return ::sodium_init() >= 0; }

std::optional<std::string> HashPassword(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> hash{};
  if (::crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return std::string(hash.data());
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  // The library wants a terminated string that fits its own buffer size.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string terminated(hash);
  return ::crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

std::string NewSessionToken() {
  std::array<unsigned char, 32> bytes{};
  ::randombytes_buf(bytes.data(), bytes.size());
  // Two hex digits per byte plus the terminating zero that sodium_bin2hex writes, so the returned
  // string has 64 characters.
  std::array<char, 2 * 32 + 1> hex{};
  ::sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data());
}

bool SameToken(std::string_view a, std::string_view b) {
  // Sizes are compared first because sodium_memcmp compares equal lengths; two empty tokens never
  // count as the same.
  return a.size() == b.size() && !a.empty() && ::sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::chrono::seconds LoginRateLimiter::RetryAfter(const std::string& address, Clock::time_point now) {
  const auto it = records_.find(address);
  if (it == records_.end()) return std::chrono::seconds(0);
  const auto end = it->second.windowStart + kWindow;
  // An expired window is dropped here, so an address that stopped failing is forgotten on its next
  // attempt.
  if (now >= end) {
    records_.erase(it);
    return std::chrono::seconds(0);
  }
  if (it->second.failures < kMaxFailures) return std::chrono::seconds(0);
  // Rounded up: 0.2 s left reports 1 s, never 0, which callers read as "may try now".
  return std::chrono::ceil<std::chrono::seconds>(end - now);
}

void LoginRateLimiter::RecordFailure(const std::string& address, Clock::time_point now) {
  // Eviction runs only when a new address would join a full map.
  if (records_.size() >= kMaxAddresses && records_.count(address) == 0) {
    // Drop the records whose window has passed; if none has, the oldest.
    std::erase_if(records_, [now](const auto& entry) { return now >= entry.second.windowStart + kWindow; });
    if (records_.size() >= kMaxAddresses) {
      auto oldest = records_.begin();
      for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->second.windowStart < oldest->second.windowStart) oldest = it;
      }
      records_.erase(oldest);
    }
  }
  Record& record = records_[address];
  // The window starts at the first failure, not the latest: failures at 0, 10, 20, 30 and 40 s
  // refuse the address until 60 s.
  if (record.failures == 0 || now >= record.windowStart + kWindow) {
    record.failures = 0;
    record.windowStart = now;
  }
  ++record.failures;
}

void LoginRateLimiter::RecordSuccess(const std::string& address) { records_.erase(address); }

}  // namespace vexaport::web
