/*
 * Checks how a pharmacy's connection state moves with recorded successes and failures, and how
 * fetch times turn into a freshness state. The health tests drive a ConnectionHealth through
 * RecordSuccess and RecordFailure with given clock times and read the outcome back through
 * Snapshot. The freshness tests carry no state between calls: they hand inputs and a fixed now of
 * 10:05 to DescribeFreshness and BuildFreshnessPayload. Expected ages are therefore plain
 * differences from 10:05.
 */
#include "internal/domain/analytics/health.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::analytics {
namespace {

using std::chrono::minutes;

// Takes just HH:MM, because the date, seconds and zone are added here. All times fall on one day,
// so they order the way they read.
clock::Instant Clock(std::string_view hhmm) {
  return clock::ParseRFC3339("2024-05-01T" + std::string(hhmm) + ":00Z").value();
}
const tenant::ID kHealthPharmacy = tenant::MustParse("nord");

TEST(ConnectionHealthTest, SoftFailuresNeedTwoInARow) {
  ConnectionHealth h;
  EXPECT_EQ(h.Snapshot(kHealthPharmacy).value(), HealthSnapshot{});
  ASSERT_TRUE(h.RecordSuccess(kHealthPharmacy, Clock("10:00")));
  // One soft failure after a success must not show: the snapshot stays OK and carries neither a
  // code nor a failing_since.
  ASSERT_TRUE(h.RecordFailure(kHealthPharmacy, Clock("10:05"), FailureCode::kOther));
  EXPECT_EQ(h.Snapshot(kHealthPharmacy).value(),
            (HealthSnapshot{.state = ConnectionState::kOK, .last_ok_at = Clock("10:00")}));
  // The second soft failure in a row flips the state. failing_since then goes back to the first
  // failure of the run, 10:05, not to 10:10 when the state changed.
  ASSERT_TRUE(h.RecordFailure(kHealthPharmacy, Clock("10:10"), FailureCode::kOther));
  EXPECT_EQ(h.Snapshot(kHealthPharmacy).value(), (HealthSnapshot{.state = ConnectionState::kFailing,
                                                                 .code = "partner.unreachable",
                                                                 .last_ok_at = Clock("10:00"),
                                                                 .failing_since = Clock("10:05")}));
  // Standing down is no failure, also while failing.
  ASSERT_TRUE(h.RecordFailure(kHealthPharmacy, Clock("10:12"), FailureCode::kBackgroundStoodDown));
  EXPECT_EQ(h.Snapshot(kHealthPharmacy)->code, "partner.unreachable");
  // One success ends the failing run: the expected snapshot leaves code and failing_since at their
  // defaults.
  ASSERT_TRUE(h.RecordSuccess(kHealthPharmacy, Clock("10:15")));
  EXPECT_EQ(h.Snapshot(kHealthPharmacy).value(),
            (HealthSnapshot{.state = ConnectionState::kOK, .last_ok_at = Clock("10:15")}));
}

TEST(ConnectionHealthTest, HardFailuresFailAtOnce) {
  struct Case {
    FailureCode code;
    // Rows with and without an earlier success show that a single hard failure is enough in both
    // situations.
    bool success_first;
    std::string want;
  } cases[] = {
      {FailureCode::kBadCredentials, false, "partner.key_rejected"},
      {FailureCode::kLockedOut, true, "partner.locked_out"},
      {FailureCode::kMissingFields, true, "partner.not_configured"},
      {FailureCode::kNoCSRF, true, "partner.unexpected_response"},
      {FailureCode::kNoPharmacyID, false, "partner.unexpected_response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.code));
    // A new tracker for each row, so that no failure of an earlier row can count towards this one.
    ConnectionHealth h;
    if (c.success_first) {
      ASSERT_TRUE(h.RecordSuccess(kHealthPharmacy, Clock("09:00")));
    }
    ASSERT_TRUE(h.RecordFailure(kHealthPharmacy, Clock("10:00"), c.code));
    const HealthSnapshot s = h.Snapshot(kHealthPharmacy).value();
    EXPECT_EQ(s.state, ConnectionState::kFailing);
    EXPECT_EQ(s.code, c.want);
    // The bool of the pair tells whether a success is known, so it must be false where none was
    // recorded.
    EXPECT_EQ(s.LastOKAt().second, c.success_first);
    EXPECT_EQ(s.FailingSince(), std::pair(Clock("10:00"), true));
  }
}

TEST(ConnectionHealthTest, BadTenantChangesNothing) {
  ConnectionHealth h;
  // A default-constructed ID is refused by both writes and by the read, each with the same error
  // code.
  EXPECT_TRUE(
      apperr::HasCode(h.RecordSuccess(tenant::ID(), Clock("10:00")).error(), "tenant.unknown"));
  EXPECT_TRUE(
      apperr::HasCode(h.RecordFailure(tenant::ID(), Clock("10:00"), FailureCode::kOther).error(),
                      "tenant.unknown"));
  EXPECT_TRUE(apperr::HasCode(h.Snapshot(tenant::ID()).error(), "tenant.unknown"));
  // A first soft failure of a new pharmacy leaves it unknown.
  ASSERT_TRUE(h.RecordFailure(kHealthPharmacy, Clock("10:00"), FailureCode::kOther));
  EXPECT_EQ(h.Snapshot(kHealthPharmacy)->state, ConnectionState::kUnknown);
  EXPECT_EQ(String(ConnectionState::kFailing), "failing");
  EXPECT_EQ(String(static_cast<FailureCode>(9)), "");
}

TEST(FreshnessTest, States) {
  const minutes window(20);
  // An age of nullopt means that Age() must report it as not known. Against the window of 20
  // minutes, a fetch at 09:50 is 15 minutes old and fresh, while one at 09:45 is exactly 20 and
  // already stale. Of several fetches the oldest decides, and the zero instant in the first row
  // does not count as one.
  struct Case {
    std::string name;
    FreshnessInput in;
    FreshnessState state;
    clock::Instant oldest;
    std::optional<std::chrono::nanoseconds> age;
  } cases[] = {
      {"stale by the oldest fetch",
       {.cache_window = window, .fetched_at = {Clock("09:50"), Clock("09:00"), {}}},
       FreshnessState::kStale,
       Clock("09:00"),
       minutes(65)},
      {"fresh",
       {.cache_window = window, .fetched_at = {Clock("09:50")}},
       FreshnessState::kFresh,
       Clock("09:50"),
       minutes(15)},
      {"exactly the window is stale",
       {.cache_window = window, .fetched_at = {Clock("09:45")}},
       FreshnessState::kStale,
       Clock("09:45"),
       minutes(20)},
      {"future fetches are ignored",
       {.cache_window = window, .fetched_at = {Clock("10:30")}},
       FreshnessState::kCold,
       {},
       std::nullopt},
      {"live without fetches", {}, FreshnessState::kLive, {}, std::nullopt},
      {"live with a fetch",
       {.fetched_at = {Clock("09:00")}},
       FreshnessState::kLive,
       Clock("09:00"),
       minutes(65)},
      {"off",
       {.sync_switched_off = true, .cache_window = window, .fetched_at = {Clock("09:00")}},
       FreshnessState::kOff,
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Freshness f = DescribeFreshness(c.in, Clock("10:05"));
    EXPECT_EQ(f.state, c.state);
    EXPECT_EQ(f.oldest_fetch_at, c.oldest);
    const auto [age, known] = f.Age();
    EXPECT_EQ(known, c.age.has_value());
    if (c.age) {
      EXPECT_EQ(age, *c.age);
    }
  }
}

TEST(FreshnessTest, PayloadSchedules) {
  // A schedule needs both a cache window and a next fetch. The orders time 09:55 has passed, so it
  // is lifted to now, 10:05; the catalogue time 10:20 lies ahead and is kept. Prescriptions lack
  // the window and lots the next fetch, so both get the zero instant.
  const std::vector<FreshnessPart> parts = BuildFreshnessPayload(
      {{"orders", {.cache_window = minutes(20), .next_fetch_at = Clock("09:55")}},
       {"catalogue", {.cache_window = minutes(20), .next_fetch_at = Clock("10:20")}},
       {"prescriptions", {.next_fetch_at = Clock("09:55")}},
       {"lots", {.cache_window = minutes(20)}}},
      Clock("10:05"));
  // Must stop the test on a mismatch, because the lines below index into parts.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "orders");
  EXPECT_EQ(parts[0].scheduled_fetch_at, Clock("10:05"));
  EXPECT_EQ(parts[1].scheduled_fetch_at, Clock("10:20"));
  EXPECT_TRUE(clock::IsZero(parts[2].scheduled_fetch_at));
  EXPECT_TRUE(clock::IsZero(parts[3].scheduled_fetch_at));
  EXPECT_EQ(parts[0].freshness.state, FreshnessState::kCold);
  EXPECT_EQ(String(parts[2].freshness.state), "live");
}

}  // namespace
}  // namespace kalvento::domain::analytics
