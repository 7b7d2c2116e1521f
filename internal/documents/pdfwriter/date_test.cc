#include "internal/documents/pdfwriter/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdfwriter {
namespace {

const date::time_zone* Berlin() { return *clock::LoadZone("Europe/Berlin"); }

TEST(ParseDateInTest, AcceptsThePatternAndRefusesTheRest) {
  struct Case {
    const char* text;
    const char* utc;  // the instant, or "" when refused
    const char* zone;
  };
  const Case cases[] = {
      {"2025", "2025-01-01T00:00:00Z", "UTC"},
      {"2025-03", "2025-03-01T00:00:00Z", "UTC"},
      {"2025-03-14", "2025-03-14T00:00:00Z", "UTC"},
      {"2025-03-14T08:05", "2025-03-14T07:05:00Z", "Europe/Berlin"},
      {"2025-03-14T08:05:09.5Z", "2025-03-14T08:05:09.5Z", "UTC"},
      {"2025-03-14T08:05:09+01:00", "2025-03-14T07:05:09Z", "+01:00"},
      {"2025-03-14T08:05:09.123456789-02:30", "2025-03-14T10:35:09.123456789Z", "-02:30"},
      {"2025-02-30", "2025-03-02T00:00:00Z", "UTC"},  // rolls into March
      {"2025-03-14T24:00", "2025-03-14T23:00:00Z", "Europe/Berlin"},
      {"2025-3-14", "", ""},
      {"2025-03-14T8:05", "", ""},
      {"2025-03-14 08:05", "", ""},
      {"2025-13-01", "", ""},
      {"2025-03-14T08:60", "", ""},
      {"2025-03-00", "", ""},
      {"2025-03-14T08:05:09.1234567890Z", "", ""},
      {"2025-03-14T08:05:09.Z", "", ""},
      {"2025-03-14T08:05Z", "2025-03-14T08:05:00Z", "UTC"},
      {"2025T08:05Z", "2025-01-01T08:05:00Z", "UTC"},
      {"1600-01-01", "", ""},  // outside the supported range
      {"9999-12-31", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseDateIn(c.text, Berlin());
    if (std::string(c.utc).empty()) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(clock::FormatRFC3339Nano(t->instant), c.utc);
    EXPECT_EQ(t->zone.Name(), c.zone);
  }
}

TEST(ParseDateInTest, ATimeWithoutOffsetNeedsAZone) {
  EXPECT_TRUE(ParseDateIn("2025-03-14", nullptr).has_value());
  EXPECT_TRUE(ParseDateIn("2025-03-14T08:05Z", nullptr).has_value());
  EXPECT_THROW(
      errs::Discard(errs::Result<bool>(ParseDateIn("2025-03-14T08:05", nullptr).has_value())),
      errs::Panic);
}

TEST(FormatDateTest, ShowsTheCalendarDateOfTheZone) {
  EXPECT_EQ(FormatDateIn("2025-03-14T23:30:00Z", Berlin()), "15.03.2025");
  EXPECT_EQ(FormatDateIn("2025-03-14", Berlin()), "14.03.2025");
  EXPECT_EQ(FormatDateIn("14.03.2025", Berlin()), "14.03.2025");
  EXPECT_EQ(FormatDateIn("", Berlin()), "\u2013");
  EXPECT_EQ(FormatDateIn("garbage", nullptr), "garbage");
  EXPECT_THROW(errs::Discard(errs::Result<std::string>(FormatDateIn("2025-03-14", nullptr))),
               errs::Panic);
  // A parsed instant keeps its own zone.
  auto t = ParseDateIn("2025-03-14T23:30:00-02:00", nullptr);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(FormatDateOf(*t), "14.03.2025");
  // The Unix epoch is an ordinary date here.
  EXPECT_EQ(FormatDateOf(ZonedTime{}), "01.01.1970");
}

}  // namespace
}  // namespace kalvento::documents::pdfwriter
