#include "internal/domain/inventory/product.h"

#include <gtest/gtest.h>

#include "internal/domain/inventory/inventory_test_support.h"

namespace kalvento::domain::inventory {
namespace {

using fixtures::CodeOf;
using fixtures::kT0;
using fixtures::kT1;
using fixtures::ParamOf;

CatalogProduct Entry(std::string slug, std::string name) {
  CatalogProduct e;
  e.id = "cat-1";
  e.slug = std::move(slug);
  e.name = std::move(name);
  return e;
}

TEST(Product, CatalogueEntryKeysAndMerges) {
  Product p = NewProductFromCatalogEntry(Entry("", "Amnesia Haze 22%"), kT0).value();
  EXPECT_EQ(p.key, "amnesia-haze-22%");
  EXPECT_EQ(p.source, Source::kShop);
  EXPECT_EQ(p.partner_id, "cat-1");
  EXPECT_EQ(p.kind, Kind::kFlower);
  EXPECT_EQ(p.availability, Availability::kNotAvailable);
  EXPECT_TRUE(p.active);
  EXPECT_EQ(p.first_seen_at, kT0);

  auto refused = NewProductFromCatalogEntry(Entry(" ", " "), kT0);
  EXPECT_EQ(CodeOf(refused.error()), "validation.required");
  EXPECT_EQ(ParamOf(refused.error(), "field"), "name");

  p.availability = Availability::kAvailable;
  p.irradiated = true;
  p.kind = Kind::kExtract;
  p.pzn = "111";
  p.ek_price_per_gram = PricePerGram(400);
  p.notes = "own";
  CatalogProduct entry = Entry(" new-slug ", "");
  entry.pzn = "222";
  entry.vk_price_per_gram = PricePerGram(0);
  entry.thc = " 22% ";
  const Product merged = ApplyCatalogEntry(p, entry, kT1);
  EXPECT_EQ(merged.availability, Availability::kNotAvailable);
  EXPECT_FALSE(merged.irradiated);
  EXPECT_EQ(merged.kind, Kind::kExtract);  // undeclared entry keeps the kind
  EXPECT_EQ(merged.pzn, "111");
  EXPECT_EQ(merged.name, "Amnesia Haze 22%");
  EXPECT_EQ(merged.slug, "new-slug");
  EXPECT_EQ(merged.thc, "22%");
  EXPECT_EQ(merged.key, p.key);
  EXPECT_EQ(merged.first_seen_at, kT0);
  EXPECT_EQ(merged.updated_at, kT1);
  EXPECT_EQ(merged.ek_price_per_gram, PricePerGram(400));
  EXPECT_EQ(merged.notes, "own");
}

TEST(Product, OrderLinesAndGoodsManagementRows) {
  OrderItemFields item{.name = "CBD Öl 10%", .pzn = " PZN 0981-7302 "};
  Product p = NewProductFromOrderItem(item, kT0).value();
  EXPECT_EQ(p.key, "PZN 0981-7302");
  EXPECT_EQ(p.pzn, "PZN 0981-7302");
  EXPECT_EQ(p.kind, Kind::kExtract);
  EXPECT_EQ(NewProductFromOrderItem(OrderItemFields{.name = "Amnesia Haze"}, kT0)->kind,
            Kind::kFlower);

  // The kind: a line without type keeps it, a type decides.
  EXPECT_EQ(ApplyOrderItem(p, OrderItemFields{.name = "Amnesia"}, kT1).kind, Kind::kExtract);
  EXPECT_EQ(ApplyOrderItem(p, OrderItemFields{.type = "Blüte"}, kT1).kind, Kind::kFlower);
  p.vk_price_per_gram = PricePerGram(900);
  EXPECT_EQ(ApplyOrderItem(p, OrderItemFields{}, kT1).vk_price_per_gram, PricePerGram(900));
  EXPECT_EQ(ApplyOrderItem(p, OrderItemFields{.vk_price_per_gram = PricePerGram(1000)}, kT1)
                .vk_price_per_gram,
            PricePerGram(1000));

  const GoodsManagementRow row{" W-7 ", " PZN 0981-7302 ", " Kush ", "Extrakt"};
  const Product g = NewFromGoodsManagementRow(row, "09817302", kT0);
  EXPECT_EQ(g.key, "09817302");
  EXPECT_EQ(g.pzn, "PZN 0981-7302");
  EXPECT_EQ(g.name, "Kush");
  EXPECT_EQ(g.goods_management_id, "W-7");
  EXPECT_EQ(g.kind, Kind::kExtract);
  EXPECT_EQ(g.source, Source::kGoodsManagement);
  EXPECT_EQ(NewFromGoodsManagementRow({"X", "", "n", ""}, "", kT0).key, "goods-management-X");
  // The row's id replaces the stored one even when empty.
  EXPECT_EQ(ApplyGoodsManagementRow(g, {"", "", "", ""}, kT1).goods_management_id, "");
  EXPECT_EQ(ApplyGoodsManagementRow(g, {"", "", "", ""}, kT1).kind, Kind::kExtract);
}

TEST(Product, ManualEntry) {
  ManualProductInput in{.name = " Vollspektrum Öl ", .pzn = "", .slug = " ", .notes = " n "};
  Product p = NewManualProduct(in, kT0).value();
  EXPECT_EQ(p.key, "vollspektrum-öl");
  EXPECT_EQ(p.name, "Vollspektrum Öl");
  EXPECT_EQ(p.notes, "n");
  EXPECT_EQ(p.kind, Kind::kExtract);
  EXPECT_EQ(p.source, Source::kManual);
  EXPECT_TRUE(p.active);
  in.active = false;
  EXPECT_FALSE(NewManualProduct(in, kT0)->active);

  struct Case {
    const char* name;
    std::int64_t vk, ek;
    const char* field;  // nullptr: accepted
  } cases[] = {
      {"bounds", 10'000'000, 0, nullptr},
      {"negative purchase", 100, -1, "ekPricePerGram"},
      {"sale too high", 10'000'001, 10, "vkPricePerGram"},
      {"negative sale", -5, 10, "vkPricePerGram"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in.vk_price_per_gram = PricePerGram(c.vk);
    in.ek_price_per_gram = PricePerGram(c.ek);
    auto got = NewManualProduct(in, kT0);
    if (c.field == nullptr) {
      EXPECT_TRUE(got);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), "validation.out_of_range");
    EXPECT_EQ(ParamOf(got.error(), "field"), c.field);
    EXPECT_EQ(ParamOf(got.error(), "max"), "100000");
  }
  auto nameless = NewManualProduct(ManualProductInput{.name = " "}, kT0);
  EXPECT_EQ(ParamOf(nameless.error(), "field"), "name");
}

TEST(Product, LocalEnrichment) {
  Product p = NewManualProduct(ManualProductInput{.name = "Kush", .pzn = "123"}, kT0).value();
  EXPECT_EQ(ApplyLocalEnrichment(p, LocalEnrichment{}, kT1).value(), p);

  struct Case {
    const char* name;
    std::int64_t ek;
    bool ok;
  } cases[] = {
      {"upper bound", 10'000'000, true}, {"above", 10'000'001, false}, {"negative", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalEnrichment e{.pzn = "", .ek_price_per_gram = PricePerGram(c.ek)};
    auto got = ApplyLocalEnrichment(p, e, kT1);
    ASSERT_EQ(static_cast<bool>(got), c.ok);
    if (!c.ok) {
      EXPECT_EQ(ParamOf(got.error(), "field"), "ekPricePerGram");
      EXPECT_EQ(ParamOf(got.error(), "min"), "0");
      continue;
    }
    EXPECT_EQ(got->pzn, "");
    EXPECT_EQ(got->ek_price_per_gram, PricePerGram(c.ek));
    EXPECT_EQ(got->updated_at, kT1);
  }
  const Product e = ApplyLocalEnrichment(p, {.supplier = " S ", .active = false}, kT1).value();
  EXPECT_EQ(e.supplier, "S");
  EXPECT_FALSE(e.active);
  EXPECT_EQ(e.pzn, "123");

  p.vk_price_per_gram = PricePerGram(1000);
  p.ek_price_per_gram = PricePerGram(600);
  EXPECT_EQ(MarginOf(p).margin.percent, 40);
  EXPECT_EQ(String(static_cast<Source>(9)), "undeclared");
  EXPECT_EQ(String(Source::kGoodsManagement), "goods_management");
}

}  // namespace
}  // namespace kalvento::domain::inventory
