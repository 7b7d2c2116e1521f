#pragma once

// One pharmacy's ledger of partner requests and of the rate windows the
// platform reports, so that bulk runs can ask how long to wait before their
// next request (Gap) and how long some more requests will take (Forecast).
// Two limits are kept apart: our own allowance of 60 requests in any 60
// seconds, and the allowance the platform reports for the key, of which 10
// requests per window are left to the key's other users.

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop::shoprate {

inline constexpr std::chrono::seconds kWindow{60};
inline constexpr std::chrono::seconds kSameWindow{2};
inline constexpr std::size_t kMaxBundles = 8;
inline constexpr std::size_t kOwnAllowance = 60;
inline constexpr std::int64_t kSharedReserve = 10;
inline constexpr std::chrono::milliseconds kColdSpacing{1100};
inline constexpr std::int64_t kColdReadings = 4;
inline constexpr std::chrono::seconds kMaxRetryAfter{300};
inline constexpr std::int64_t kPerFurtherWindow = 50;
inline constexpr std::chrono::seconds kMaxReset{60};

// One reading of an answer's rate headers.
struct Reading {
  std::int64_t limit = 0;      // X-RateLimit-Limit
  std::int64_t remaining = 0;  // X-RateLimit-Remaining
  std::chrono::seconds reset{0};
  clock::Instant at{};
  // The three headers were present and plausible.
  bool known = false;
  friend bool operator==(const Reading&, const Reading&) = default;
};

// One rate window the platform reported.
struct Bundle {
  clock::Instant start{};
  std::int64_t remaining = 0;  // the lowest count read for it
  clock::Instant expires{};
  friend bool operator==(const Bundle&, const Bundle&) = default;
};

// The rate headers of an answer read at an instant.
Reading Read(const httpx::Header& header, clock::Instant at);
// "Retry-After" in whole seconds; the date form is not understood.
std::pair<std::chrono::seconds, bool> RetryAfter(const httpx::Header& header);

// Safe for concurrent use; every operation runs under the ledger's lock and
// first forgets what lies 60 seconds or more before its instant.
class Ledger {
 public:
  void Observe(const Reading& reading);
  void Refused(clock::Instant at, std::chrono::seconds retry_after, bool retry_after_known);
  void Sent(clock::Instant at);
  // How long to wait at `at` before the next request; never negative.
  std::chrono::nanoseconds Gap(clock::Instant at);
  // How long from `at` until `count` more requests can all have been sent.
  std::chrono::nanoseconds Forecast(clock::Instant at, std::int64_t count);
  // The live windows, oldest start first.
  std::vector<Bundle> Bundles(clock::Instant at);

 private:
  void Prune(clock::Instant at) KV_REQUIRES(mu_);
  bool Cold() const KV_REQUIRES(mu_);

  sync::Mutex mu_;
  std::vector<Bundle> bundles_ KV_GUARDED_BY(mu_);
  std::int64_t answers_ KV_GUARDED_BY(mu_) = 0;
  std::deque<clock::Instant> sent_ KV_GUARDED_BY(mu_);
  clock::Instant hold_until_ KV_GUARDED_BY(mu_){};
  clock::Instant reset_until_ KV_GUARDED_BY(mu_){};
};

}  // namespace kalvento::integrations::shop::shoprate
