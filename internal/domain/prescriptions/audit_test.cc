/*
 * Checks cleaning, policy limits, pruning, listing and the window sums of the audit functions.
 * Times are offsets from one fixed instant that is passed in as now, so the results do not depend
 * on the real clock. Many entries carry their index in the found count, which lets a test tell
 * which ones survived and in what order.
 */
#include "internal/domain/prescriptions/audit.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/domain/prescriptions/cycle.h"

namespace kalvento::domain::prescriptions {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

const clock::Instant kNow = clock::Instant(std::chrono::sys_days(std::chrono::year(2025) / 3 / 7));

// The accepted count stays 0, so accepted sums come only from entries spelled out in full.
AuditEntry At(clock::Instant at, std::int64_t found = 1, ReasonCounts reasons = {}) {
  return AuditEntry{.at = at, .found = found, .accepted = 0, .reasons = std::move(reasons)};
}

TEST(AuditTest, SanitizeClampsAndDropsForeignReasons) {
  const AuditEntry dirty{.at = kNow,
                         .found = -5,
                         .accepted = 20000,
                         .reasons = {{"accepted", 3},
                                     {"canceled", 2},
                                     {"unknown", 1},
                                     {"stock_insufficient", 0},
                                     {"test_mode", 99999}}};
  // Three reasons disappear: two are not automatic-acceptance reasons and one has a count of 0.
  // The count 99999 is cut to 10000.
  EXPECT_EQ(SanitizeAuditEntry(dirty),
            (AuditEntry{.at = kNow,
                        .found = 0,
                        .accepted = 10000,
                        .reasons = {{"accepted", 3}, {"test_mode", 10000}}}));
  const CycleSummary summary{.at = kNow, .found = 2, .accepted = 1, .reasons = {{"accepted", 1}}};
  EXPECT_EQ(summary.AuditEntry(),
            (AuditEntry{.at = kNow, .found = 2, .accepted = 1, .reasons = {{"accepted", 1}}}));
}

TEST(AuditTest, PolicyNormalisation) {
  struct Case {
    AuditPolicy given;
    std::int64_t max;
    std::chrono::nanoseconds retention;
  };
  // The rows cover unset values, negative ones, values above the ceilings, a retention one second
  // short of the minimum, and values that pass unchanged.
  const Case cases[] = {
      {{0, {}}, 200, hours(24 * 30)},
      {{-3, minutes(-5)}, 1, minutes(1)},
      {{5000, hours(24 * 400)}, 1000, hours(24 * 365)},
      {{7, std::chrono::seconds(59)}, 7, minutes(1)},
      {{1000, hours(2)}, 1000, hours(2)},
  };
  for (const Case& c : cases) {
    const AuditPolicy p = c.given.Normalized();
    EXPECT_EQ(p.max_entries, c.max);
    EXPECT_EQ(p.retention, c.retention);
  }
}

TEST(AuditTest, AppendPrunesByAgeAndCount) {
  std::vector<AuditEntry> entries;
  for (int i = 0; i < 200; ++i) {
    entries = AppendAuditEntry(std::move(entries), At(kNow + minutes(i), i), {}, kNow + hours(5));
  }
  // This is entry 201 under the default maximum of 200, so the entry with found 0 drops off the
  // front and the next one leads.
  entries = AppendAuditEntry(std::move(entries), At(kNow + minutes(300), 300), {}, kNow + hours(5));
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().found, 1);
  EXPECT_EQ(entries.back().found, 300);

  // Exactly at the retention limit stays; older goes; an earlier instant is
  // still appended at the end.
  const std::vector<AuditEntry> aged = {At(kNow - hours(24 * 30) - std::chrono::nanoseconds(1)),
                                        At(kNow - hours(24 * 30)), At(kNow)};
  // Three aged entries plus this one make four; the one a nanosecond past the retention goes,
  // which leaves three.
  std::vector<AuditEntry> kept = AppendAuditEntry(aged, At(kNow - hours(1), 7), {}, kNow);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().at, kNow - hours(24 * 30));
  EXPECT_EQ(kept.back().found, 7);
}

TEST(AuditTest, ListNewestFirstWithinBounds) {
  std::vector<AuditEntry> entries;
  for (int i = 0; i < 80; ++i) entries.push_back(At(kNow + minutes(i), i + 1));
  const std::vector<AuditEntry> fifty = ListAuditEntries(entries, 0, {});
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(fifty.front().found, 80);
  // The default of 50 is cut to the policy's 10.
  EXPECT_EQ(ListAuditEntries(entries, 0, AuditPolicy{.max_entries = 10, .retention = {}}).size(),
            10u);
  // The limit falls from 500 to 200, but the list holds just 80.
  EXPECT_EQ(ListAuditEntries(entries, 500, {}).size(), 80u);
  // The order is 80, 79, 78, so the third is the last.
  EXPECT_EQ(ListAuditEntries(entries, 3, {}).back().found, 78);
}

TEST(AuditTest, SummaryWindow) {
  const std::vector<AuditEntry> entries = {
      At(kNow - hours(30), 9, {{"accepted", 2}}),
      {.at = kNow - hours(2), .found = 4, .accepted = 2, .reasons = {{"accepted", 2}, {"x", 5}}},
      // Markers before each write add to the reasons only.
      At(kNow - hours(1), 1, {{"acceptance_attempted", 1}}),
      At(kNow - hours(1), 1, {{"acceptance_attempted", 1}}),
      // The newest entry names the last run even outside a short window.
      At(kNow + minutes(1), 3, {{"test_mode", 1}}),
  };
  // Zero hours mean 24, so the entry from 30 hours ago is left out. Found is 4 + 3 = 7, as the two
  // markers add nothing to it, and the foreign reason "x" is dropped.
  const AuditWindow day = SummarizeAudit(entries, 0, kNow);
  EXPECT_EQ(
      day, (AuditWindow{.hours = 24,
                        .found = 7,
                        .accepted = 2,
                        .reasons = {{"accepted", 2}, {"acceptance_attempted", 2}, {"test_mode", 1}},
                        .last_run_at = kNow + minutes(1)}));
  EXPECT_EQ(SummarizeAudit(entries, 1000, kNow).hours, 720);
  // The wider window takes in the oldest entry too: 9 + 4 + 3 = 16.
  EXPECT_EQ(SummarizeAudit(entries, 1000, kNow).found, 16);
  // An empty list keeps the requested hours and leaves the last run at its zero value.
  const AuditWindow none = SummarizeAudit({}, 5, kNow);
  EXPECT_EQ(none.hours, 5);
  EXPECT_TRUE(clock::IsZero(none.last_run_at));
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
