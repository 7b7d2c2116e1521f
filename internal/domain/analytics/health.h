#pragma once

// How healthy the pharmacy's connection to the partner platform is and how
// fresh each part of the partner data is. The register lives in memory:
// after a restart every pharmacy is unknown again.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::analytics {

enum class ConnectionState : std::uint8_t { kUnknown = 1, kOK = 2, kFailing = 3 };
// "unknown", "ok", "failing"; "" for other values.
std::string_view String(ConnectionState s);

enum class FailureCode : std::uint8_t {
  kBadCredentials = 1,       // "BAD_CREDENTIALS", hard
  kLockedOut = 2,            // "LOCKED_OUT", hard
  kMissingFields = 3,        // "MISSING_FIELDS", hard
  kNoCSRF = 4,               // "NO_CSRF", hard
  kNoPharmacyID = 5,         // "NO_PHARMACY_ID", hard
  kBackgroundStoodDown = 6,  // "BACKGROUND_STOOD_DOWN": not a failure
  kOther = 7,                // "OTHER", soft: two in a row fail
};
// The name; "" outside the table.
std::string_view String(FailureCode c);
// The public fault code a failing snapshot carries; "" for 0 and 6.
std::string_view PublicCode(FailureCode c);

struct HealthSnapshot {
  ConnectionState state = ConnectionState::kUnknown;
  // The public code, only when failing.
  std::string code{};
  clock::Instant last_ok_at{};
  // Only when failing.
  clock::Instant failing_since{};

  std::pair<clock::Instant, bool> LastOKAt() const {
    return {last_ok_at, !clock::IsZero(last_ok_at)};
  }
  std::pair<clock::Instant, bool> FailingSince() const {
    return {failing_since, !clock::IsZero(failing_since)};
  }
  friend bool operator==(const HealthSnapshot&, const HealthSnapshot&) = default;
};

class ConnectionHealth {
 public:
  errs::Result<void> RecordSuccess(const tenant::ID& tenant, clock::Instant at);
  // A hard failure, or a second failure in a row, turns the state to
  // failing; a first soft one only starts the failing time.
  errs::Result<void> RecordFailure(const tenant::ID& tenant, clock::Instant at, FailureCode code);
  errs::Result<HealthSnapshot> Snapshot(const tenant::ID& tenant);

 private:
  struct State {
    ConnectionState state = ConnectionState::kUnknown;
    int consecutive = 0;
    FailureCode code{};
    clock::Instant last_ok_at{};
    clock::Instant failing_since{};
  };
  sync::Mutex mu_;
  std::map<std::string, State> by_tenant_ KV_GUARDED_BY(mu_);
};

enum class FreshnessState : std::uint8_t { kOff = 1, kLive = 2, kCold = 3, kFresh = 4, kStale = 5 };
// "off", "live", "cold", "fresh", "stale".
std::string_view String(FreshnessState s);

// Where no cycle gives a window: twice the default 600 s period plus 1 ns.
inline constexpr std::chrono::nanoseconds kDefaultStaleWarningWindow{1'200'000'000'001};

struct FreshnessInput {
  bool sync_switched_off = false;
  // Below 1 ns: no window, the part is read through.
  std::chrono::nanoseconds cache_window{};
  // The fetch times of the part's pieces; zero entries allowed.
  std::vector<clock::Instant> fetched_at{};
  // Zero when none.
  clock::Instant next_fetch_at{};
};

struct NamedFreshnessInput {
  std::string name{};
  FreshnessInput input{};
};

struct Freshness {
  FreshnessState state = FreshnessState::kCold;
  clock::Instant oldest_fetch_at{};
  clock::Instant observed_at{};

  // observed_at - oldest_fetch_at, known only when both are set.
  std::pair<std::chrono::nanoseconds, bool> Age() const;
  friend bool operator==(const Freshness&, const Freshness&) = default;
};

struct FreshnessPart {
  std::string name{};
  Freshness freshness{};
  clock::Instant scheduled_fetch_at{};
  friend bool operator==(const FreshnessPart&, const FreshnessPart&) = default;
};

Freshness DescribeFreshness(const FreshnessInput& input, clock::Instant now);
// One part per input, in order; an overdue scheduled fetch shows as now.
std::vector<FreshnessPart> BuildFreshnessPayload(const std::vector<NamedFreshnessInput>& inputs,
                                                 clock::Instant now);

}  // namespace kalvento::domain::analytics
