#include "internal/kernel/auth/throttle.h"

#include <atomic>
#include <map>
#include <mutex>
#include <variant>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::auth {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Bucket {
  std::int64_t failures = 0;
  std::int64_t in_flight = 0;
  clock::Instant window_started;
  clock::Instant blocked_until;  // zero: never blocked
  clock::Instant last_seen;
};

// Whole seconds, rounded up, at least one.
std::int64_t WaitSeconds(nanoseconds d) {
  if (d <= seconds(1)) return 1;
  return std::chrono::ceil<seconds>(d).count();
}

}  // namespace

struct Throttle::Table {
  auth::Kind kind;
  auth::Limits limits;
  clock::NowFunc now;
  mutable sync::Mutex mu;
  std::map<std::string, std::shared_ptr<Bucket>, std::less<>> buckets KV_GUARDED_BY(mu);

  bool Blocked(const Bucket& b, clock::Instant now_at) const { return b.blocked_until > now_at; }
  bool Idle(const Bucket& b, clock::Instant now_at) const {
    return b.in_flight == 0 && !Blocked(b, now_at) && b.window_started + limits.window <= now_at;
  }
  bool Full() const KV_REQUIRES(mu) {
    return buckets.size() >= static_cast<std::size_t>(limits.max_entries);
  }

  // Deletes idle buckets, then the least recently seen ones with nothing in
  // flight while the table is full.
  void MakeRoom(clock::Instant now_at) KV_REQUIRES(mu) {
    std::erase_if(buckets, [&](const auto& entry) { return Idle(*entry.second, now_at); });
    while (Full()) {
      auto oldest = buckets.end();
      for (auto it = buckets.begin(); it != buckets.end(); ++it) {
        if (it->second->in_flight != 0) continue;
        if (oldest == buckets.end() || it->second->last_seen < oldest->second->last_seen) {
          oldest = it;
        }
      }
      if (oldest == buckets.end()) return;
      buckets.erase(oldest);
    }
  }

  errs::Error Refusal(nanoseconds d) const {
    return apperr::New("auth.rate_limited")
        .WithParams(apperr::MustParams({{"retryAfterSeconds", WaitSeconds(d)}}))
        .Wrap(errs::Errorf("%w: %s bucket is at its limit", kErrThrottle, String(kind)));
  }
};

constexpr auto kKinds = enumtable::Of<Kind>({
    {Kind::kLogin, "login"},
    {Kind::kInvite, "invite"},
    {Kind::kPassword, "password"},
});

enum class Outcome { kFailure, kSuccess, kRelease };

struct Reservation::State {
  std::shared_ptr<Throttle::Table> table;
  std::string key;
  std::shared_ptr<Bucket> bucket;
  std::atomic<bool> settled{false};

  void Settle(Outcome outcome) {
    if (settled.exchange(true)) return;
    Throttle::Table& t = *table;
    sync::MutexLock lock(t.mu);
    auto it = t.buckets.find(key);
    if (it == t.buckets.end() || it->second != bucket) return;
    Bucket& b = *bucket;
    const clock::Instant now_at = t.now();
    if (b.in_flight > 0) --b.in_flight;
    b.last_seen = now_at;
    switch (outcome) {
      case Outcome::kFailure:
        if (++b.failures >= t.limits.max_failures) b.blocked_until = now_at + t.limits.block;
        break;
      case Outcome::kSuccess:
        b.failures = 0;
        b.blocked_until = clock::kZeroInstant;
        b.window_started = now_at;
        break;
      case Outcome::kRelease:
        break;
    }
    if (b.in_flight == 0 && b.failures == 0 && !t.Blocked(b, now_at)) t.buckets.erase(it);
  }
};

void Reservation::Fail() const {
  if (state_) state_->Settle(Outcome::kFailure);
}
void Reservation::Succeed() const {
  if (state_) state_->Settle(Outcome::kSuccess);
}
void Reservation::Release() const {
  if (state_) state_->Settle(Outcome::kRelease);
}

std::string String(Kind kind) {
  if (kKinds.Named(kind)) return std::string(kKinds.Name(kind));
  return format::Sprintf("kind(invalid:%d)", static_cast<int>(kind));
}

errs::Result<void> Validate(Kind kind) {
  const auto n = static_cast<int>(kind);
  if (n >= 1 && n <= 3) return {};
  return errs::Fail(errs::Errorf("%w: kind %d is not declared", kErrThrottle, n));
}

Limits DefaultLimits(Kind kind) {
  return {kind == Kind::kInvite ? 10 : 5, std::chrono::minutes(15), std::chrono::minutes(15),
          10000};
}

errs::Result<void> Validate(const Limits& l) {
  if (l.max_failures < 1) {
    return errs::Fail(errs::Errorf("%w: MaxFailures must be at least 1", kErrThrottle));
  }
  if (l.window <= nanoseconds::zero()) {
    return errs::Fail(errs::Errorf("%w: Window must be positive", kErrThrottle));
  }
  if (l.block <= nanoseconds::zero()) {
    return errs::Fail(errs::Errorf("%w: Block must be positive", kErrThrottle));
  }
  if (l.max_entries < 1) {
    return errs::Fail(errs::Errorf("%w: MaxEntries must be at least 1", kErrThrottle));
  }
  return {};
}

ThrottleOption WithLimits(const Limits& limits) {
  return [limits](Throttle& t) -> errs::Result<void> {
    KV_TRY(Validate(limits));
    t.table_->limits = limits;
    return {};
  };
}

ThrottleOption WithThrottleClock(clock::NowFunc now) {
  return [now = std::move(now)](Throttle& t) -> errs::Result<void> {
    if (!now) return errs::Fail(errs::Errorf("%w: no clock", kErrThrottle));
    t.table_->now = now;
    return {};
  };
}

errs::Result<Throttle> NewThrottle(Kind kind, const std::vector<ThrottleOption>& options) {
  KV_TRY(Validate(kind));
  auto table = std::make_shared<Throttle::Table>();
  table->kind = kind;
  table->limits = DefaultLimits(kind);
  table->now = clock::Now;
  Throttle t(std::move(table));
  for (const ThrottleOption& option : options) KV_TRY(option(t));
  return t;
}

Kind Throttle::Kind() const { return table_->kind; }
const Limits& Throttle::Limits() const { return table_->limits; }

std::size_t Throttle::Len() const {
  sync::MutexLock lock(table_->mu);
  return table_->buckets.size();
}

errs::Result<Reservation> Throttle::Reserve(std::string_view bucket_key) const {
  if (bucket_key.empty()) return errs::Fail(errs::Errorf("%w: empty bucket key", kErrThrottle));
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  const clock::Instant now_at = t.now();
  auto it = t.buckets.find(bucket_key);
  if (it != t.buckets.end() && t.Idle(*it->second, now_at)) {
    t.buckets.erase(it);
    it = t.buckets.end();
  }
  if (it != t.buckets.end() && t.Blocked(*it->second, now_at)) {
    return errs::Fail(t.Refusal(clock::Sub(it->second->blocked_until, now_at)));
  }
  if (it == t.buckets.end()) {
    t.MakeRoom(now_at);
    if (t.Full()) return errs::Fail(t.Refusal(seconds(1)));
    auto bucket = std::make_shared<Bucket>();
    bucket->window_started = now_at;
    bucket->last_seen = now_at;
    it = t.buckets.emplace(std::string(bucket_key), std::move(bucket)).first;
  }
  Bucket& b = *it->second;
  if (b.failures + b.in_flight >= t.limits.max_failures) {
    return errs::Fail(t.Refusal(seconds(1)));
  }
  ++b.in_flight;
  b.last_seen = now_at;
  auto state = std::make_shared<Reservation::State>();
  state->table = table_;
  state->key = it->first;
  state->bucket = it->second;
  return Reservation(std::move(state));
}

std::chrono::nanoseconds Throttle::RetryAfter(std::string_view bucket_key) const {
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  const clock::Instant now_at = t.now();
  auto it = t.buckets.find(bucket_key);
  if (it == t.buckets.end()) return nanoseconds::zero();
  const Bucket& b = *it->second;
  if (t.Blocked(b, now_at)) return seconds(WaitSeconds(clock::Sub(b.blocked_until, now_at)));
  if (t.Idle(b, now_at)) {
    t.buckets.erase(it);
    return nanoseconds::zero();
  }
  if (b.failures + b.in_flight >= t.limits.max_failures) return seconds(1);
  return nanoseconds::zero();
}

std::string BucketKey(Kind kind, std::string_view key) {
  ossl::SHA256Hash h;
  h.Update(String(kind));
  h.Update(std::string_view("\0", 1));
  h.Update(key);
  return encoding::kRawURLBase64.Encode(h.Sum());
}

std::pair<std::chrono::seconds, bool> RetryAfterFromError(const errs::Error& err) {
  std::int64_t wait = -1;
  auto found = errs::FindNode(err, [&wait](const errs::Node& node) {
    const auto* fault = dynamic_cast<const apperr::Fault*>(&node);
    if (fault == nullptr || !fault->params()) return false;
    const apperr::ParamValue* v = fault->params()->Find("retryAfterSeconds");
    if (v == nullptr) return false;
    return std::visit(
        [&wait](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            if constexpr (std::is_signed_v<T>) {
              if (x < 0) return false;
            }
            // A count of seconds is signed; larger values say nothing usable.
            if (static_cast<std::uint64_t>(x) > static_cast<std::uint64_t>(INT64_MAX)) return false;
            wait = static_cast<std::int64_t>(x);
            return true;
          } else {
            return false;
          }
        },
        *v);
  });
  if (!found) return {seconds(0), false};
  return {seconds(wait), true};
}

}  // namespace kalvento::auth
