#pragma once

// The attempt throttle: every check of a secret first reserves an attempt in
// a bucket and settles it as a failure, a success or a release. Failures
// within a window block the bucket for a while; attempts still in flight
// count against the limit. In memory only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::auth {

enum class Kind : std::uint8_t { kLogin = 1, kInvite = 2, kPassword = 3 };

// "login", "invite", "password", else "kind(invalid:N)".
std::string String(Kind kind);
errs::Result<void> Validate(Kind kind);

struct Limits {
  // Failures that block a bucket; also the cap on failures plus attempts in
  // flight.
  std::int64_t max_failures = 0;
  std::chrono::nanoseconds window{0};
  std::chrono::nanoseconds block{0};
  // The most buckets the table holds.
  std::int64_t max_entries = 0;
};

// The defaults of a kind: 5 failures (10 for invite), 15-minute window and
// block, 10000 buckets.
Limits DefaultLimits(Kind kind);
errs::Result<void> Validate(const Limits& limits);

class Throttle;
using ThrottleOption = std::function<errs::Result<void>(Throttle&)>;
ThrottleOption WithLimits(const Limits& limits);
ThrottleOption WithThrottleClock(clock::NowFunc now);

errs::Result<Throttle> NewThrottle(Kind kind, const std::vector<ThrottleOption>& options = {});

// One reserved attempt. Only the first of Fail, Succeed and Release counts,
// even when copies are settled from several threads at once; a
// default-made reservation settles nothing.
class Reservation {
 public:
  Reservation() = default;
  void Fail() const;
  void Succeed() const;
  void Release() const;

 private:
  friend class Throttle;
  struct State;
  explicit Reservation(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A handle: copies share one table and lock. Every operation serialises on
// the lock and reads the clock once.
class Throttle {
 public:
  auth::Kind Kind() const;
  const auth::Limits& Limits() const;
  // Buckets held.
  std::size_t Len() const;

  // A reservation, the auth.rate_limited fault with retryAfterSeconds when
  // the bucket is blocked, full or no room is left, or a plain failure for
  // an empty key.
  errs::Result<Reservation> Reserve(std::string_view bucket_key) const;
  // How long a caller should wait before the bucket admits an attempt; zero
  // when it would now.
  std::chrono::nanoseconds RetryAfter(std::string_view bucket_key) const;

  struct Table;

 private:
  friend errs::Result<Throttle> NewThrottle(auth::Kind kind,
                                            const std::vector<ThrottleOption>& options);
  friend ThrottleOption WithLimits(const auth::Limits& limits);
  friend ThrottleOption WithThrottleClock(clock::NowFunc now);
  explicit Throttle(std::shared_ptr<Table> table) : table_(std::move(table)) {}

  std::shared_ptr<Table> table_;
};

// The bucket of a caller key for a kind: unpadded base64url of SHA-256 over
// the kind's name, one zero byte and the key.
std::string BucketKey(Kind kind, std::string_view key);

// The wait a fault in err's chain asks for through a whole-number
// retryAfterSeconds of 0 or more; (0, false) when there is none.
std::pair<std::chrono::seconds, bool> RetryAfterFromError(const errs::Error& err);

}  // namespace kalvento::auth
