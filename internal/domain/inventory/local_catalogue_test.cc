#include "internal/domain/inventory/local_catalogue.h"

#include <gtest/gtest.h>

#include "internal/domain/inventory/inventory_test_support.h"

namespace kalvento::domain::inventory {
namespace {

using fixtures::CodeOf;
using fixtures::kT0;
using fixtures::kT1;
using fixtures::ParamOf;

Product Record(std::string key, std::string name, std::string pzn = "") {
  Product p;
  p.key = std::move(key);
  p.name = std::move(name);
  p.pzn = std::move(pzn);
  return p;
}

struct LocalCatalogueFixture : fixtures::CatalogueFixture {
  void Put(Product p) { repo->records[p.key] = std::move(p); }
};

TEST_F(LocalCatalogueFixture, TenantIsTestedBeforeTheStore) {
  const tenant::ID empty;
  EXPECT_EQ(CodeOf(catalogue.All(bg, empty).error()), "tenant.unknown");
  EXPECT_TRUE(errs::Is(catalogue.Get(bg, empty, "k").error(), tenant::kErrInvalidIdentifier));
  EXPECT_EQ(CodeOf(catalogue.Remove(bg, empty, "k").error()), "tenant.unknown");
  EXPECT_EQ(repo->all_calls, 0);
  EXPECT_TRUE(catalogue.All(bg, tenant::Platform()));
}

TEST_F(LocalCatalogueFixture, ByPZN) {
  Put(Record("a", "A", "PZN 0981 7302"));
  EXPECT_EQ(catalogue.ByPZN(bg, t, "0981-7302")->key, "a");
  EXPECT_EQ(CodeOf(catalogue.ByPZN(bg, t, "PZN").error()), "resource.not_found");
  EXPECT_EQ(CodeOf(catalogue.ByPZN(bg, t, "1234").error()), "resource.not_found");
  Put(Record("b", "B", "09817302"));
  auto ambiguous = catalogue.ByPZN(bg, t, "0981-7302");
  EXPECT_EQ(CodeOf(ambiguous.error()), "inventory.product_ambiguous");
  EXPECT_EQ(ParamOf(ambiguous.error(), "pzn"), "09817302");
  const errs::Error down = errs::New("down");
  repo->fail_all = down;
  EXPECT_TRUE(errs::Is(catalogue.ByPZN(bg, t, "1").error(), down));
}

TEST_F(LocalCatalogueFixture, Summary) {
  EXPECT_EQ(catalogue.Summary(bg, t).value(), CatalogueSummary{});
  Product a = Record("a", "A");
  a.vk_price_per_gram = PricePerGram(1000);
  a.ek_price_per_gram = PricePerGram(600);
  Product b = Record("b", "B");
  b.vk_price_per_gram = PricePerGram(300);
  b.ek_price_per_gram = PricePerGram(200);
  b.active = false;
  Product c = Record("c", "C");
  c.vk_price_per_gram = PricePerGram(500);
  Put(a);
  Put(b);
  Put(c);
  EXPECT_EQ(catalogue.Summary(bg, t).value(), (CatalogueSummary{3, 2, 2, 36.67, true}));
}

TEST_F(LocalCatalogueFixture, ManufacturerOptions) {
  Product a = Record("a", "A");
  a.producer = "Ökoflor";
  a.manufacturer = " Aurora ";
  Product b = Record("b", "B");
  b.supplier = "Oase";
  b.producer = "aurora";
  b.manufacturer = "Ökoflor";
  Put(a);
  Put(b);
  EXPECT_EQ(catalogue.ManufacturerOptions(bg, t).value(),
            (std::vector<std::string>{"Aurora", "aurora", "Oase", "Ökoflor"}));
}

TEST_F(LocalCatalogueFixture, CreateManual) {
  const ManualProductInput in{.name = "Kush", .pzn = "123"};
  Product created = catalogue.CreateManual(bg, t, in, kT0).value();
  EXPECT_EQ(repo->records.at("123"), created);
  auto again = catalogue.CreateManual(bg, t, in, kT1);
  EXPECT_EQ(CodeOf(again.error()), "resource.conflict");
  EXPECT_EQ(ParamOf(again.error(), "product"), "123");
  auto nameless = catalogue.CreateManual(bg, t, ManualProductInput{.slug = " "}, kT0);
  EXPECT_EQ(ParamOf(nameless.error(), "field"), "name");
  repo->fail_get = errs::New("socket closed");
  EXPECT_EQ(CodeOf(catalogue.CreateManual(bg, t, ManualProductInput{.name = "X"}, kT0).error()),
            "internal.error");
}

TEST_F(LocalCatalogueFixture, UpdateLocalAndRemove) {
  Put(Record("a", "A"));
  EXPECT_EQ(catalogue.UpdateLocal(bg, t, "a", LocalEnrichment{}, kT1)->key, "a");
  EXPECT_EQ(repo->saves, 0);
  auto refused = catalogue.UpdateLocal(bg, t, "a",
                                       LocalEnrichment{.ek_price_per_gram = PricePerGram(-1)}, kT1);
  EXPECT_EQ(CodeOf(refused.error()), "validation.out_of_range");
  EXPECT_EQ(repo->saves, 0);
  Product updated = catalogue.UpdateLocal(bg, t, "a", LocalEnrichment{.notes = "n"}, kT1).value();
  EXPECT_EQ(repo->records.at("a"), updated);
  EXPECT_EQ(updated.notes, "n");
  EXPECT_EQ(CodeOf(catalogue.UpdateLocal(bg, t, "zz", LocalEnrichment{}, kT1).error()),
            "resource.not_found");
  EXPECT_TRUE(catalogue.Remove(bg, t, "a"));
  EXPECT_EQ(CodeOf(catalogue.Remove(bg, t, "a").error()), "resource.not_found");
  repo->fail_get = errs::New("socket closed");
  EXPECT_EQ(CodeOf(catalogue.Get(bg, t, "a").error()), "internal.error");
}

TEST(LocalCatalogueOrder, SortProducts) {
  std::vector<Product> products = {
      Record("b", "Amnesia"), Record("z", "Zeta"),  Record("a", "Amnesia"), Record("x", "Banana"),
      Record("y", "Ärzte"),   Record("o2", "Öl A"), Record("o1", "Ol A")};
  SortProducts(products);
  std::vector<std::string> keys;
  for (const Product& p : products) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "y", "x", "o1", "o2", "z"}));
}

}  // namespace
}  // namespace kalvento::domain::inventory
