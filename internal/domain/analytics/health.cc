/*
 * Keeps an in-memory record of each pharmacy's connection and works out how fresh its partner data
 * is. RecordSuccess and RecordFailure update one state per tenant under a mutex, and Snapshot
 * copies out what callers may see, with the failure code turned into its public form. The
 * freshness functions share none of that state: they compute their answer from the given fetch
 * times and `now`, so they need no lock.
 */
#include "internal/domain/analytics/health.h"

#include <algorithm>

#include "internal/domain/analytics/error.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::analytics {
namespace {

// Tests the numeric range, so it depends on the hard codes staying 1 to 5 in the enum. A code
// added outside that range counts as soft.
bool IsHard(FailureCode c) {
  const auto v = static_cast<int>(c);
  return v >= 1 && v <= 5;
}

}  // namespace

std::string_view String(ConnectionState s) {
  switch (s) {
    case ConnectionState::kUnknown:
      return "unknown";
    case ConnectionState::kOK:
      return "ok";
    case ConnectionState::kFailing:
      return "failing";
  }
  return "";
}

std::string_view String(FailureCode c) {
  switch (c) {
    case FailureCode::kBadCredentials:
      return "BAD_CREDENTIALS";
    case FailureCode::kLockedOut:
      return "LOCKED_OUT";
    case FailureCode::kMissingFields:
      return "MISSING_FIELDS";
    case FailureCode::kNoCSRF:
      return "NO_CSRF";
    case FailureCode::kNoPharmacyID:
      return "NO_PHARMACY_ID";
    case FailureCode::kBackgroundStoodDown:
      return "BACKGROUND_STOOD_DOWN";
    case FailureCode::kOther:
      return "OTHER";
  }
  return "";
}

std::string_view PublicCode(FailureCode c) {
  switch (c) {
    case FailureCode::kBadCredentials:
      return "partner.key_rejected";
    case FailureCode::kLockedOut:
      return "partner.locked_out";
    case FailureCode::kMissingFields:
      return "partner.not_configured";
    // Both mean that the partner's answer lacked something expected, so callers get one shared
    // code.
    case FailureCode::kNoCSRF:
    case FailureCode::kNoPharmacyID:
      return "partner.unexpected_response";
    case FailureCode::kOther:
      return "partner.unreachable";
    // Breaks out to the empty string, because RecordFailure never stores this code.
    case FailureCode::kBackgroundStoodDown:
      break;
  }
  return "";
}

errs::Result<void> ConnectionHealth::RecordSuccess(const tenant::ID& tenant, clock::Instant at) {
  KV_TRY(CheckTenant(tenant));
  sync::MutexLock lock(mu_);
  // Replaces the whole state, which also clears the failure count, the code and the start of the
  // failing time.
  by_tenant_[tenant.String()] = State{.state = ConnectionState::kOK, .last_ok_at = at};
  return {};
}

errs::Result<void> ConnectionHealth::RecordFailure(const tenant::ID& tenant, clock::Instant at,
                                                   FailureCode code) {
  KV_TRY(CheckTenant(tenant));
  // Returns before the map is touched, so a stand-down neither creates an entry nor adds to the
  // count. A bad tenant is still reported.
  if (code == FailureCode::kBackgroundStoodDown) return {};
  sync::MutexLock lock(mu_);
  State& s = by_tenant_[tenant.String()];
  ++s.consecutive;
  s.code = code;
  // Set only by the first failure of a run. With kOther at 10:00 and again at 10:05, the state
  // turns to failing at the second one, but failing_since stays 10:00.
  if (clock::IsZero(s.failing_since)) s.failing_since = at;
  if (IsHard(code) || s.consecutive >= 2) s.state = ConnectionState::kFailing;
  return {};
}

errs::Result<HealthSnapshot> ConnectionHealth::Snapshot(const tenant::ID& tenant) {
  KV_TRY(CheckTenant(tenant));
  sync::MutexLock lock(mu_);
  auto it = by_tenant_.find(tenant.String());
  if (it == by_tenant_.end()) return HealthSnapshot{};
  const State& s = it->second;
  HealthSnapshot out{.state = s.state, .last_ok_at = s.last_ok_at};
  // After a single soft failure the stored code and start time exist but are held back, and the
  // previous state is still shown.
  if (s.state == ConnectionState::kFailing) {
    out.code = std::string(PublicCode(s.code));
    out.failing_since = s.failing_since;
  }
  return out;
}

std::string_view String(FreshnessState s) {
  switch (s) {
    case FreshnessState::kOff:
      return "off";
    case FreshnessState::kLive:
      return "live";
    case FreshnessState::kCold:
      return "cold";
    case FreshnessState::kFresh:
      return "fresh";
    case FreshnessState::kStale:
      return "stale";
  }
  return "";
}

// The flag tells an unknown age from a real age of zero.
std::pair<std::chrono::nanoseconds, bool> Freshness::Age() const {
  if (clock::IsZero(oldest_fetch_at) || clock::IsZero(observed_at)) {
    return {std::chrono::nanoseconds(0), false};
  }
  return {clock::Sub(observed_at, oldest_fetch_at), true};
}

Freshness DescribeFreshness(const FreshnessInput& input, clock::Instant now) {
  if (input.sync_switched_off) return Freshness{.state = FreshnessState::kOff};
  clock::Instant oldest{};
  for (const clock::Instant& t : input.fetched_at) {
    // A zero time would always win as the oldest, and a time after `now` would give a negative
    // age, so both are skipped.
    if (clock::IsZero(t) || t > now) continue;
    if (clock::IsZero(oldest) || t < oldest) oldest = t;
  }
  if (input.cache_window < std::chrono::nanoseconds(1)) {
    if (clock::IsZero(oldest)) return Freshness{.state = FreshnessState::kLive};
    return Freshness{.state = FreshnessState::kLive, .oldest_fetch_at = oldest, .observed_at = now};
  }
  if (clock::IsZero(oldest)) return Freshness{.state = FreshnessState::kCold};
  // The border is strict: with a window of 600 s, an age of 599 s is fresh and one of exactly 600
  // s is stale.
  const bool fresh = clock::Sub(now, oldest) < input.cache_window;
  return Freshness{.state = fresh ? FreshnessState::kFresh : FreshnessState::kStale,
                   .oldest_fetch_at = oldest,
                   .observed_at = now};
}

std::vector<FreshnessPart> BuildFreshnessPayload(const std::vector<NamedFreshnessInput>& inputs,
                                                 clock::Instant now) {
  std::vector<FreshnessPart> out;
  out.reserve(inputs.size());
  for (const NamedFreshnessInput& in : inputs) {
    FreshnessPart part{.name = in.name, .freshness = DescribeFreshness(in.input, now)};
    // Parts without a cache window are live and get no scheduled time. Otherwise a fetch due at
    // 09:00 shows as 10:00 when `now` is 10:00.
    if (in.input.cache_window > std::chrono::nanoseconds(0) &&
        !clock::IsZero(in.input.next_fetch_at)) {
      part.scheduled_fetch_at = std::max(in.input.next_fetch_at, now);
    }
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace kalvento::domain::analytics
