#include "internal/domain/weighing/use_by.h"

#include <gtest/gtest.h>

namespace kalvento::domain::weighing {
namespace {

TEST(UseByTest, CountsEightWeeksOfCalendarDaysInThePharmacysZone) {
  const date::time_zone* berlin = clock::LoadZone("Europe/Berlin").value();
  struct Case {
    const char* name;
    const char* filled;
    const char* want;  // wall clock in Berlin
  };
  const Case cases[] = {
      // Two calendar months would overflow into March (02.03.2027).
      {"year end", "2026-12-30T10:00:00+01:00", "2027-02-24T10:00:00+01:00"},
      {"across the spring clock change", "2026-03-01T10:00:00+01:00", "2026-04-26T10:00:00+02:00"},
      // 23:30 UTC is already the next day in Berlin.
      {"late evening in UTC", "2026-01-12T23:30:00Z", "2026-03-10T00:30:00+01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = UseBy(clock::ParseRFC3339(c.filled).value(), berlin);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, clock::ParseRFC3339(c.want).value());
  }
  EXPECT_TRUE(errs::Is(UseBy(clock::Now(), nullptr).error(), kErrUseByNeedsZone));
}

}  // namespace
}  // namespace kalvento::domain::weighing
