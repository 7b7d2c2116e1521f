#include <gtest/gtest.h>

#include <string>

#include "internal/platform/encoding/base64.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres::internal {
namespace {

std::string Encoded(std::string_view raw) { return encoding::kRawURLBase64.Encode(raw); }

TEST(CursorTest, EncodesTimeAndIdAndReadsThemBack) {
  const clock::Instant t = *clock::ParseRFC3339("2024-03-05T14:07:09.000120Z");
  const std::string cursor = EncodeCursor(t, "order-17");
  EXPECT_EQ(cursor, Encoded(std::string("2024-03-05T14:07:09.000120Z\0order-17", 36)));

  struct Case {
    const char* name;
    std::string id;
  };
  const Case cases[] = {
      {"plain id", "order-17"},
      {"empty id", ""},
      {"id with a zero byte", std::string("a\0b", 3)},
      {"id with non-ASCII bytes", "\xC3\xA4\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = DecodeCursor(EncodeCursor(t, c.id));
    ASSERT_TRUE(back) << back.error().Message();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ((*back)->created, t);
    EXPECT_EQ((*back)->id, c.id);
  }

  auto none = DecodeCursor("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(CursorTest, UnusableCursorsAreNotFound) {
  const std::string good = EncodeCursor(*clock::ParseRFC3339("2024-03-05T14:07:09.000120Z"), "x");
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"trailing padding", Encoded(std::string("2024-03-05T14:07:09.000120Z\0x", 29)) + "="},
      {"standard alphabet", "+/" + good},
      {"not base64", "%%%"},
      {"no zero byte", Encoded("2024-03-05T14:07:09.000120Z")},
      {"five fraction digits", Encoded(std::string("2024-03-05T14:07:09.00012Z\0x", 28))},
      {"seven fraction digits", Encoded(std::string("2024-03-05T14:07:09.0001200Z\0x", 30))},
      {"offset instead of Z", Encoded(std::string("2024-03-05T14:07:09.000120+00:00\0x", 34))},
      {"month 13", Encoded(std::string("2024-13-05T14:07:09.000120Z\0x", 29))},
      {"empty time", Encoded(std::string("\0x", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeCursor(c.text);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), store::kErrNotFound));
    EXPECT_EQ(got.error().Message(), "postgres: store: not found: unusable cursor");
  }
}

}  // namespace
}  // namespace kalvento::store::postgres::internal
