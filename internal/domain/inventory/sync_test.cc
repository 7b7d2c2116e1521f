#include <gtest/gtest.h>

#include "internal/domain/inventory/inventory_test_support.h"
#include "internal/domain/inventory/local_catalogue.h"

namespace kalvento::domain::inventory {
namespace {

using fixtures::CodeOf;
using fixtures::kT0;
using fixtures::kT1;

CatalogProduct SyncEntry(std::string slug, std::string name) {
  CatalogProduct e;
  e.id = "id-" + slug;
  e.slug = std::move(slug);
  e.name = std::move(name);
  return e;
}

using SyncFixture = fixtures::CatalogueFixture;

TEST_F(SyncFixture, CatalogueCountsAndMerges) {
  Product known = NewProductFromCatalogEntry(SyncEntry("known", "Known"), kT0).value();
  known.notes = "keep";
  repo->records["known"] = known;
  const std::vector<CatalogProduct> entries = {SyncEntry(" ", " "), SyncEntry("new", "New"),
                                               SyncEntry("known", "Known Again")};
  const SyncResult got = catalogue.SyncCatalog(bg, t, entries, kT1);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.counts, (SyncCounts{3, 1, 1, 1}));
  EXPECT_EQ(repo->records.at("known").name, "Known Again");
  EXPECT_EQ(repo->records.at("known").notes, "keep");
  EXPECT_EQ(repo->records.at("known").first_seen_at, kT0);
  EXPECT_EQ(repo->records.at("new").first_seen_at, kT1);
}

TEST_F(SyncFixture, CatalogueStopsAtTheFirstFailedSave) {
  repo->fail_save_at = 2;
  const std::vector<CatalogProduct> entries = {SyncEntry("a", "A"), SyncEntry("b", "B"),
                                               SyncEntry("c", "C")};
  const SyncResult got = catalogue.SyncCatalog(bg, t, entries, kT0);
  EXPECT_EQ(CodeOf(got.err), "internal.error");
  EXPECT_EQ(got.counts, (SyncCounts{2, 1, 0, 0}));
  EXPECT_TRUE(repo->records.contains("a"));
  EXPECT_EQ(repo->records.size(), 1u);

  repo->fail_get = errs::New("socket closed");
  const SyncResult read_failed = catalogue.SyncCatalog(bg, t, entries, kT0);
  EXPECT_TRUE(errs::Is(read_failed.err, repo->fail_get));
  EXPECT_EQ(CodeOf(read_failed.err), "internal.error");
}

TEST_F(SyncFixture, OrderLinesOfOnePZN) {
  const std::vector<OrderItemFields> items = {
      OrderItemFields{.name = "Kush", .pzn = "111"},
      OrderItemFields{.name = "Kush Mints", .pzn = "111", .vk_price_per_gram = PricePerGram(5)}};
  const SyncResult got = catalogue.SyncOrderItems(bg, t, items, kT0);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.counts, (SyncCounts{2, 1, 1, 0}));
  EXPECT_EQ(repo->records.at("111").name, "Kush Mints");
  EXPECT_EQ(CodeOf(catalogue.SyncOrderItems(bg, tenant::ID(), items, kT0).err), "tenant.unknown");
}

TEST_F(SyncFixture, GoodsManagement) {
  EXPECT_EQ(catalogue.SyncGoodsManagement(bg, t, {}, kT0).counts, SyncCounts{});
  EXPECT_EQ(repo->all_calls, 0);

  Product by_pzn =
      NewManualProduct(ManualProductInput{.name = "X", .pzn = "09817302"}, kT0).value();
  Product by_name =
      NewManualProduct(ManualProductInput{.name = "amnesia haze (22 %)"}, kT0).value();
  Product with_pzn =
      NewManualProduct(ManualProductInput{.name = "Kush", .pzn = "777"}, kT0).value();
  for (const Product& p : {by_pzn, by_name, with_pzn}) repo->records[p.key] = p;

  const std::vector<GoodsManagementRow> rows = {
      {"W1", "PZN 0981-7302", "Other name", ""},
      {"W2", "55555555", "Amnesia Haze 22%", "Extrakt"},
      {"W3", "PZN", "%%", ""},
      {"W4", "66666666", "Neu", ""},
      {"W5", "66666666", "Neu", ""},
      {"", "", "Nameless id", ""},
      {"W6", "888", "KUSH", ""},
  };
  const SyncResult got = catalogue.SyncGoodsManagement(bg, t, rows, kT1);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.counts, (SyncCounts{7, 1, 4, 2}));
  EXPECT_EQ(repo->records.at(by_pzn.key).goods_management_id, "W1");
  const Product& named = repo->records.at(by_name.key);
  EXPECT_EQ(named.pzn, "55555555");
  EXPECT_EQ(named.kind, Kind::kExtract);
  EXPECT_EQ(repo->records.at("66666666").goods_management_id, "W5");
  EXPECT_EQ(repo->records.at("777").pzn, "777");
  EXPECT_FALSE(repo->records.contains("goods-management-"));
  // Created records are saved first.
  EXPECT_EQ(repo->saved_keys.front(), "66666666");
}

TEST_F(SyncFixture, GoodsManagementFailuresAnswerZeroCounts) {
  const std::vector<GoodsManagementRow> rows = {{"W1", "1", "A", ""}, {"W2", "2", "B", ""}};
  repo->fail_save_at = 2;
  const SyncResult got = catalogue.SyncGoodsManagement(bg, t, rows, kT0);
  EXPECT_TRUE(got.err);
  EXPECT_EQ(got.counts, SyncCounts{});
  EXPECT_TRUE(repo->records.contains("1"));
  repo->fail_all = errs::New("down");
  EXPECT_TRUE(errs::Is(catalogue.SyncGoodsManagement(bg, t, rows, kT0).err, repo->fail_all));
}

TEST(SyncFromGoodsManagementTest, MatchesRowsOfTheSameCall) {
  const std::vector<GoodsManagementRow> rows = {{"W1", "123", "Neu Eins", ""},
                                                {"W2", "", "neu eins", ""}};
  const GoodsManagementSync got = SyncFromGoodsManagement({}, rows, kT0);
  ASSERT_EQ(got.created.size(), 1u);
  ASSERT_EQ(got.updated.size(), 1u);
  EXPECT_EQ(got.updated[0].key, "123");
  EXPECT_EQ(got.updated[0].goods_management_id, "W2");
}

}  // namespace
}  // namespace kalvento::domain::inventory
