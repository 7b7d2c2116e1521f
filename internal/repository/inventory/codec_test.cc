/*
 * Pins the stored JSON of a product from both sides. The encoder is checked against one literal
 * document and against single members of a full record, and the decoder must turn the encoder's
 * text back into an equal product. The refusal cases each damage that literal document in one
 * place or replace it, so a change to the stored form shows up here first.
 */
#include "internal/repository/inventory/codec.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/inventory/inventory_test_support.h"

namespace kalvento::repository::inventory {
namespace {

namespace inv = domain::inventory;

constexpr std::string_view kDefaultDocument =
    R"({"key":"k","name":"","slug":"","kind":"undeclared","genetics":"","thc":"","cbd":"",)"
    R"("producer":"","strain":"","irradiated":false,"availability":0,"partnerId":"",)"
    R"("goodsManagementId":"","vkCentsPerGram":0,"pzn":"","ekCentsPerGram":0,)"
    R"("manufacturer":"","supplier":"","notes":"","active":true,"source":"undeclared",)"
    R"("firstSeenAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z"})";

TEST(ProductCodec, DefaultsAreWrittenInFull) {
  inv::Product p;
  p.key = "k";
  const std::string encoded = EncodeProduct(p).value();
  // The whole text is compared, so a reordered, renamed or omitted member fails even if it would
  // still decode.
  EXPECT_EQ(encoded, kDefaultDocument);
  EXPECT_EQ(DecodeProduct(encoded, "k").value(), p);
}

TEST(ProductCodec, EveryMemberRoundTrips) {
  const inv::Product p = fixtures::FullProduct();
  const std::string encoded = EncodeProduct(p).value();
  EXPECT_NE(encoded.find(R"("kind":"extract")"), std::string::npos);
  // The comma belongs to the pattern: without it a value such as 40 would match too.
  EXPECT_NE(encoded.find(R"("availability":4,)"), std::string::npos);
  EXPECT_NE(encoded.find(R"("source":"goods_management")"), std::string::npos);
  // The fixture gives 01:30 at +01:00, which must come out as 00:30Z with all nine fraction
  // digits, while .500000000 below shrinks to .5.
  EXPECT_NE(encoded.find(R"("firstSeenAt":"2026-03-29T00:30:00.123456789Z")"), std::string::npos);
  EXPECT_NE(encoded.find(R"("updatedAt":"2026-10-25T00:30:00.5Z")"), std::string::npos);
  EXPECT_EQ(DecodeProduct(encoded, p.key).value(), p);
  EXPECT_EQ(DecodeProduct(std::string(encoded) + " \n", p.key).value(), p);
}

TEST(ProductCodec, RefusesWhatIsOutsideTheStoredForm) {
  const std::string doc(kDefaultDocument);
  // Swaps the first match. The text to replace must occur verbatim in the document, since a failed
  // find makes replace throw.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string d = doc;
    d.replace(d.find(from), from.size(), to);
    return d;
  };
  struct Case {
    const char* name;
    std::string payload;
    const char* cause;  // part of the cause text, or ""
  } cases[] = {
      {"availability 2", with(R"("availability":0)", R"("availability":2)"),
       "stored product availability 2 is outside the vocabulary"},
      {"kind word", with(R"("kind":"undeclared")", R"("kind":"Blüte")"),
       "stored product kind \"Blüte\" is outside the vocabulary"},
      {"source word", with(R"("source":"undeclared")", R"("source":"import")"),
       "stored product source \"import\" is outside the vocabulary"},
      {"extra member", with(R"("key":"k",)", R"("key":"k","colour":"green",)"), ""},
      {"trailing value", doc + " {}", "stored product \"k\" carries trailing content"},
      {"mistyped member", with(R"("active":true)", R"("active":"yes")"), ""},
      {"bad instant", with(R"("updatedAt":"0001-01-01T00:00:00Z")", R"("updatedAt":"gestern")"),
       ""},
      {"not an object", "[1]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeProduct(c.payload, "k");
    ASSERT_FALSE(got);
    EXPECT_TRUE(apperr::HasCode(got.error(), "internal.error"));
    // An empty cause is found at position 0 of any message, so those cases check the code alone.
    EXPECT_NE(got.error().Message().find(c.cause), std::string::npos) << got.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::repository::inventory
