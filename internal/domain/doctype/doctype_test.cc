#include "internal/domain/doctype/doctype.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kalvento::domain::doctype {
namespace {

TEST(TypeTest, TheTableAnswersEveryAccessor) {
  std::vector<int> order;
  for (Type t : Types()) order.push_back(t.value());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 10, 5, 7, 8, 9}));
  EXPECT_EQ(kLabel.String(), "label");
  EXPECT_EQ(kLabel.StoredKey(), "etikett");
  EXPECT_EQ(kLabel.PaperDefault(), (Paper{"label36x89", "fit", ""}));
  EXPECT_TRUE(kLabel.PaperEnforced());
  EXPECT_EQ(String(kProtocol.Origin()), "local");
  EXPECT_EQ(kProductTypeDocument.Label(), "Einmaliges Dokument (§ 7/§ 8)");
  EXPECT_TRUE(kShippingLabel.Chargeable());
  EXPECT_TRUE(kShippingLabel.ShippingOnly());
  EXPECT_EQ(String(kShippingLabel.Origin()), "partner");
  EXPECT_EQ(kShippingLabel.StoredKey(), "dhl");
  int canonical = 0;
  for (Type t : Types()) {
    canonical += t.Canonical();
    EXPECT_EQ(t.Canonical(), t.BatchPrintable());
  }
  EXPECT_EQ(canonical, 6);
  for (Type unknown : {Type{0}, Type{6}, Type{11}}) {
    EXPECT_EQ(unknown.String(), "");
    EXPECT_FALSE(unknown.Canonical());
    EXPECT_EQ(unknown.PaperDefault(), Paper{});
    EXPECT_EQ(unknown.Origin(), Origin::kNone);
    EXPECT_EQ(String(unknown.Origin()), "");
  }
}

TEST(TypeTest, ParsesExactKeys) {
  EXPECT_EQ(*Parse("label"), kLabel);
  EXPECT_EQ(*Parse("order-confirmation"), kOrderConfirmation);
  for (const char* text : {"Label", " label", "etikett", ""}) {
    auto t = Parse(text);
    ASSERT_FALSE(t.has_value());
    auto err = errs::As<UnknownTypeError>(t.error());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Value(), text);
  }
  EXPECT_EQ(Parse("foo").error().Message(), "documents: unknown document type \"foo\"");
  EXPECT_EQ(Parse("a\"b").error().Message(), "documents: unknown document type \"a\\\"b\"");
  EXPECT_EQ(ParseStoredKey("etikett"), kLabel);
  EXPECT_EQ(ParseStoredKey("strichcode"), kBarcode);
  EXPECT_EQ(ParseStoredKey("label"), std::nullopt);
}

}  // namespace
}  // namespace kalvento::domain::doctype
