#include "internal/domain/weighing/scan.h"

#include <gtest/gtest.h>

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/record.h"

namespace kalvento::domain::weighing {
namespace {

TEST(ScanTest, ParseQR) {
  struct Case {
    const char* name;
    std::string payload;
    std::string want;  // empty: weighing.qr_unreadable
  };
  const Case cases[] = {
      {"order payload", "KALVENTO:ORDER:AB-12345", "AB-12345"},
      {"path segment with a query", "https://shop.example/order/4711?x=1", "4711"},
      {"group stops at an underscore", "KALVENTO:ORDER:AB_1", "AB"},
      {"order word in any case", " Order:ab-7 ", "ab-7"},
      {"JSON string", R"({"orderNumber":"AB-1"})", "AB-1"},
      {"JSON number keeps its text", R"({"orderNumber":12345})", "12345"},
      {"JSON decimal keeps its text", R"({"orderNumber":12.50})", "12.50"},
      {"JSON followed by other text", R"({"orderNumber":"AB-2"} trailing)", "AB-2"},
      {"JSON without the member", R"({"note":"order:AB-3 2024-AB-XY123"})", ""},
      {"JSON member of another type", R"({"orderNumber":true})", ""},
      {"JSON member refused by the parser", R"({"orderNumber":"A B"})", ""},
      {"brace but not JSON falls through", "{order:AB-4", "AB-4"},
      {"fallback pattern among words", "Bestellung 2024-AB-XY123 bitte", "2024-AB-XY123"},
      {"number among words", "Bestellung 4711 bitte", ""},
      {"whole payload without blanks", "KALVENTO:DEFEKTUR:K1-D07", "KALVENTO:DEFEKTUR:K1-D07"},
      {"empty", "   ", ""},
      {"control character only", "\x01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseQR(c.payload);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << got->String();
      EXPECT_EQ(CodeOf(got.error()), "weighing.qr_unreadable");
      EXPECT_EQ(got.error().Message(), "weighing: scanned payload contains no order number");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->String(), c.want);
  }
}

TEST(ScanTest, CanonicalBatch) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"symbology identifier, blanks and a leading mark", "  ]C1#ab-12/3  ", "AB-12/3"},
      {"hyphens only", "---", ""},
      {"too short for an identifier", "]C", "C"},
      {"identifier needs a digit", "]Cx7", "CX7"},
      {"unicode letters", "-übung", "ÜBUNG"},
      {"unicode digits lead", "#٣a", "٣A"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CanonicalBatch(c.text), c.want);
  }
  EXPECT_EQ(AssignBatch(Mass(1), true, " ", "CH-1"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(AssignBatch(Mass(), false, "ch-1", " ch-2"),
            std::make_pair(std::string("CH-1"), std::string("CH-2")));
  EXPECT_TRUE((RecordItem{.batch_number = "A", .batch_proposed = "B"}).BatchDeviates());
  EXPECT_FALSE((RecordItem{.batch_number = "A", .batch_proposed = ""}).BatchDeviates());
}

}  // namespace
}  // namespace kalvento::domain::weighing
