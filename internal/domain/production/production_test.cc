#include <gtest/gtest.h>

#include "internal/domain/production/day.h"
#include "internal/domain/production/quota.h"

namespace kalvento::domain::production {
namespace {

TEST(DayTest, LocalCalendarDay) {
  const date::time_zone* berlin = clock::LoadZone("Europe/Berlin").value();
  // 23:30 UTC on 28 February is 00:30 on 1 March in Berlin.
  const clock::Instant t = clock::ParseRFC3339("2025-02-28T23:30:00Z").value();
  EXPECT_EQ(DayOf(t, berlin), (Day{2025, 3, 1}));
  EXPECT_EQ(DayOf(t, clock::UTC()), (Day{2025, 2, 28}));
  EXPECT_EQ((Day{2025, 3, 7}).String(), "2025-03-07");
  EXPECT_TRUE(Day{}.IsZero());
  EXPECT_THROW(DayOf(t, nullptr), errs::Panic);
}

TEST(QuotaTest, Rule) {
  struct Case {
    const char* name;
    std::int64_t already, requested;
    const char* code;  // nullptr: accepted
    std::int64_t remaining;
    const char* message;
  };
  const Case cases[] = {
      {"full run", 0, 100, nullptr, 0, ""},
      {"fills the day", 40, 60, nullptr, 0, ""},
      {"run too large", 0, 101, "batch.run_too_large", 0,
       "production run of 101 packages exceeds the per-run ceiling of 100"},
      {"over the day", 50, 60, "batch.daily_limit_exceeded", 50,
       "daily limit exceeded: 50 of 100 packages already produced, 60 requested, 50 remaining"},
      {"day overfull", 120, 10, "batch.daily_limit_exceeded", 0, ""},
      {"none requested", 0, 0, "batch.invalid_package_count", 0, "invalid package count 0"},
      {"negative already", -1, 5, "batch.invalid_package_count", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CheckDailyQuota(c.already, c.requested);
    if (c.code == nullptr) {
      EXPECT_TRUE(got);
      continue;
    }
    ASSERT_FALSE(got);
    auto quota = errs::As<QuotaError>(got.error());
    ASSERT_NE(quota, nullptr);
    EXPECT_EQ(quota->code().String(), c.code);
    EXPECT_EQ(quota->remaining(), c.remaining);
    EXPECT_EQ(quota->limit(), 100);
    EXPECT_TRUE(apperr::HasCode(got.error(), quota->code()));
    if (*c.message != '\0') {
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace kalvento::domain::production
