/*
 * Checks the four instant forms through a whole struct, encoding one instant under each codec and
 * decoding texts that differ in offset, fraction and validity. Both tests share one field table,
 * in which the form is chosen per member, although the members have the same type.
 */
#include "internal/platform/jsonx/instant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace kalvento::jsonx {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

clock::Instant At(int y, unsigned m, unsigned d, hours h, nanoseconds extra = nanoseconds(0)) {
  return clock::Instant(std::chrono::sys_days(std::chrono::year(y) / m / d)) + h + extra;
}

struct Stamps {
  clock::Instant nano;
  clock::Instant seconds;
  clock::Instant micros;
  clock::Instant millis;
  std::optional<clock::Instant> maybe;
  static const Fields<Stamps>& JsonFields() {
    static const Fields<Stamps> fields{
        Field<&Stamps::nano>("nano"),
        Field<&Stamps::seconds, InstantSeconds>("seconds"),
        Field<&Stamps::micros, InstantMicros>("micros"),
        Field<&Stamps::millis, InstantMillis>("millis"),
        Field<&Stamps::maybe, InstantMicros>("maybe", kOmitEmpty),
    };
    return fields;
  }
};

TEST(InstantTest, FormsOnTheWire) {
  // Nine distinct fraction digits show that the shorter forms cut and do not round: six digits
  // give .123456, where rounding would give .123457.
  const clock::Instant t = At(2024, 5, 1, hours(12), nanoseconds(123'456'789));
  Stamps s{t, t, t, t, std::nullopt};
  EXPECT_EQ(*Encode(s), R"({"nano":"2024-05-01T12:00:00.123456789Z",)"
                        R"("seconds":"2024-05-01T12:00:00Z",)"
                        R"("micros":"2024-05-01T12:00:00.123456Z",)"
                        R"("millis":"2024-05-01T12:00:00.123Z"})");
  // Without a fraction the nano form drops the point as well, while micros and millis pad with
  // zeros. The optional is now set and so appears.
  const clock::Instant whole = At(2024, 5, 1, hours(12));
  s = Stamps{whole, whole, whole, whole, whole};
  EXPECT_EQ(*Encode(s), R"({"nano":"2024-05-01T12:00:00Z","seconds":"2024-05-01T12:00:00Z",)"
                        R"("micros":"2024-05-01T12:00:00.000000Z",)"
                        R"("millis":"2024-05-01T12:00:00.000Z",)"
                        R"("maybe":"2024-05-01T12:00:00.000000Z"})");
}

TEST(InstantTest, Reading) {
  Stamps s;
  // Set beforehand so that the null below has something to clear.
  s.maybe = At(2000, 1, 1, hours(0));
  ASSERT_TRUE(Decode(R"({"nano":"2024-05-01T12:00:00+02:00","micros":null,"maybe":null,)"
                     R"("millis":"2024-05-01T10:00:00.5Z"})",
                     s)
                  .has_value());
  // 12:00 at offset +02:00 is 10:00 in UTC.
  EXPECT_EQ(s.nano, At(2024, 5, 1, hours(10)));
  EXPECT_EQ(s.micros, clock::Instant());
  EXPECT_EQ(s.millis, At(2024, 5, 1, hours(10), nanoseconds(500'000'000)));
  EXPECT_FALSE(s.maybe.has_value());

  // A word, a number and a space in place of the "T" all count as invalid values, even the number,
  // which other targets would report as a type mismatch.
  for (const char* bad : {R"({"nano":"yesterday"})", R"({"nano":1714557600})",
                          R"({"nano":"2024-05-01 12:00:00Z"})"}) {
    SCOPED_TRACE(bad);
    auto r = Decode(bad, s);
    ASSERT_FALSE(r.has_value());
    const DecodeError* e = AsDecodeError(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), ErrorKind::kInvalidValue);
    EXPECT_EQ(e->field(), "nano");
  }
}

}  // namespace
}  // namespace kalvento::jsonx
