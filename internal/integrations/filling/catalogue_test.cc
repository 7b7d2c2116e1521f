/*
 * Runs the catalogue readers against scripted pages and fixed catalogues. The first tests drive
 * DashboardCatalogue through a fake page reader and look at ReadRows for the raw cause and at
 * Snapshot for the code its callers get. The row conversion is then checked by itself, and the
 * last tests send shop products and dashboard twins through EnrichCatalogue and
 * PreferredCatalogue. The fake reader captures its Pages object by address, so that object has to
 * live as long as the catalogue reads from it.
 */
#include "internal/integrations/filling/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/filling/filling_test_support.h"
#include "internal/integrations/shoppool/seams.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::filling::catalogue_test {
namespace {

namespace inventory = domain::inventory;
namespace rx = domain::prescriptions;
using filling_testing::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");
// Default fetch time of a scripted page. ReadRows refuses a list whose pages disagree on it, so a
// test gets that refusal only by passing another instant.
constexpr clock::Instant kFetched = clock::Instant{std::chrono::seconds{1786784400}};

// The partner product id differs from the id ("a" gets "p-a"), so an assertion on one field cannot
// pass on the other's value.
rx::CatalogProduct Row(std::string id, std::string category = "flower") {
  rx::CatalogProduct row;
  row.id = id;
  row.partner_product_id = "p-" + id;
  row.name = "Produkt " + id;
  row.category = std::move(category);
  return row;
}

// A dashboard list of the given pages; every read is recorded.
struct Pages {
  // Answers by position, page 1 being element 0. Asking past the end throws from at(), so a reader
  // that ignores the page count fails its test. Answers are copied out, so one script can be read
  // twice.
  std::vector<errs::Result<rx::CatalogPage>> pages;
  // Page numbers in call order over all reads through this object; ReadRows followed by Snapshot
  // appends both runs.
  std::vector<int> asked{};
  InventoryPages Reader() {
    return [this](const ctx::Context&, const tenant::ID&,
                  const rx::PageRequest& page) -> errs::Result<rx::CatalogPage> {
      asked.push_back(page.page);
      EXPECT_EQ(page.page_size, kDashboardCataloguePageSize);
      return pages.at(static_cast<std::size_t>(page.page - 1));
    };
  }
};

// The count is the total this page claims for the whole list, not the number of rows given, which
// lets a test make pages contradict each other.
rx::CatalogPage Page(std::vector<rx::CatalogProduct> rows, int count,
                     clock::Instant at = kFetched) {
  return {.fetched_at = at, .rows = std::move(rows), .page_count = count};
}

TEST(DashboardCatalogueTest, ReadsEveryPageInOrderAsOneCatalogue) {
  Pages pages{.pages = {Page({Row("a"), Row("b")}, 2), Page({Row("c", "Extrakt")}, 2)}};
  DashboardCatalogue catalogue(pages.Reader());
  auto read = catalogue.Snapshot(ctx::Background(), kNord);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(pages.asked, (std::vector<int>{1, 2}));
  std::vector<std::string> ids;
  for (const auto& p : (*read)->Products()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  // The category "Extrakt" on the third row decides the kind of that row alone.
  EXPECT_EQ((*read)->Products()[2].kind, inventory::Kind::kExtract);
  ASSERT_TRUE((*read)->supplement());
  EXPECT_EQ((*read)->supplement()->state, "ready");
  EXPECT_EQ((*read)->supplement()->fetched_at, kFetched);
}

TEST(DashboardCatalogueTest, RefusesAnInconsistentOrUnboundedListAsAWhole) {
  std::vector<rx::CatalogProduct> full(kDashboardCataloguePageSize, Row("x"));
  std::vector<errs::Result<rx::CatalogPage>> many;
  for (int i = 0; i < kDashboardCatalogueMaxPages; ++i) many.push_back(Page(full, 40));
  // Forty pages of 50 rows make exactly 2000, which is still within the bound. This 51st row on
  // the last page brings the total to 2001 while page counts and fetch times agree, so no other
  // check can be the one that refuses.
  many.back()->rows.push_back(Row("one-too-many"));
  struct Case {
    std::string name;
    std::vector<errs::Result<rx::CatalogPage>> pages;
    std::string cause;
    std::vector<int> asked;
  };
  // A count outside the range is refused on page 1, so page 2 is not requested; a changed count or
  // fetch time shows only once page 2 is there. The last case leaves the requests empty, which
  // skips that comparison.
  const Case cases[] = {
      {"no pages",
       {Page({Row("a")}, 0)},
       "app: dashboard catalogue page count 0 is outside 1..40",
       {1}},
      {"41 pages",
       {Page({Row("a")}, 41)},
       "app: dashboard catalogue page count 41 is outside 1..40",
       {1}},
      {"fetch time changed",
       {Page({Row("a")}, 2), Page({Row("b")}, 2, kFetched + std::chrono::seconds(1))},
       "app: catalogue changed during pagination",
       {1, 2}},
      {"page count changed",
       {Page({Row("a")}, 2), Page({Row("b")}, 3)},
       "app: catalogue changed during pagination",
       {1, 2}},
      {"more than 2000 rows", many, "app: dashboard catalogue exceeded its row bound", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pages pages{.pages = c.pages};
    DashboardCatalogue catalogue(pages.Reader());
    auto rows = catalogue.ReadRows(ctx::Background(), kNord);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().Message(), c.cause);
    // Compared before the Snapshot call below, which reads the list again and adds to the record.
    if (!c.asked.empty()) {
      EXPECT_EQ(pages.asked, c.asked);
    }
    auto snapshot = catalogue.Snapshot(ctx::Background(), kNord);
    EXPECT_EQ(CodeOf(snapshot), "inventory.unavailable");
  }
}

TEST(DashboardCatalogueTest, PassesColdAndInternalFaultsAndWrapsTheRest) {
  struct Case {
    std::string name;
    errs::Error failure;
    std::string code;
  };
  const Case cases[] = {
      {"cold", apperr::New("data.snapshot_cold"), "data.snapshot_cold"},
      {"broken snapshot", apperr::Internal(errs::New("decode")), "internal.error"},
      {"partner down", apperr::New("partner.unreachable"), "inventory.unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pages pages{.pages = {errs::Result<rx::CatalogPage>(errs::Fail(c.failure))}};
    DashboardCatalogue catalogue(pages.Reader());
    auto read = catalogue.Snapshot(ctx::Background(), kNord);
    ASSERT_FALSE(read);
    EXPECT_EQ(CodeOf(read), c.code);
    // Holds for the wrapped case too: the partner's failure stays in the error chain and can be
    // found beneath inventory.unavailable.
    EXPECT_TRUE(errs::Is(read.error(), c.failure));
  }
  EXPECT_EQ(DashboardCatalogue(nullptr).ReadRows(ctx::Background(), kNord).error().Message(),
            "app: dashboard catalogue source is unavailable");
}

TEST(InventoryProductFromDashboardTest, MapsKindStockAndPurchasePrice) {
  struct Case {
    std::string name;
    std::string category;
    std::string product_name;
    std::string price;
    inventory::Kind kind;
    std::int64_t cents;
  };
  // Prices are trimmed and rounded to whole cents: " 7.125 " is 712.5 cents and becomes 713. Zero,
  // plain text, a negative number and 1e300 all give 0 instead of an error. With an empty category
  // the name decides: "CBD Öl 10 %" reads as an extract, while "Sorte" says nothing and falls
  // through to flower.
  const Case cases[] = {
      {"flower category", " Blüten ", "Sorte", "10.50", inventory::Kind::kFlower, 1050},
      {"extract category", "Extrakt", "Sorte", " 7.125 ", inventory::Kind::kExtract, 713},
      {"oil by name", "", "CBD Öl 10 %", "0", inventory::Kind::kExtract, 0},
      {"flower by default", "", "Sorte", "abc", inventory::Kind::kFlower, 0},
      {"negative price", "flower", "Sorte", "-3", inventory::Kind::kFlower, 0},
      {"price out of range", "flower", "Sorte", "1e300", inventory::Kind::kFlower, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rx::CatalogProduct row = Row("a", c.category);
    row.name = c.product_name;
    row.purchase_price = c.price;
    const inventory::CatalogProduct p = InventoryProductFromDashboard(row);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.ek_price_per_gram.value(), c.cents);
  }

  rx::CatalogProduct row = Row("a");
  row.online = true;
  row.producer = "Hersteller";
  row.order_status = "order-present";
  // 12.5 grams are held as 12500 milligrams, and this one quantity fills both the available and
  // the free stock.
  row.stock_available = {.raw = "12.5", .present = true};
  // Present but not readable as a weight, so the on-hand stock stays unknown. Its value of 0 has
  // to be read together with the known flag, or it would pass for an empty shelf.
  row.stock_total = {.raw = "zwölf", .present = true};
  const inventory::CatalogProduct p = InventoryProductFromDashboard(row);
  EXPECT_EQ(p.partner_product_id, "p-a");
  EXPECT_EQ(p.availability_code, 1);
  EXPECT_EQ(p.producer, "Hersteller");
  EXPECT_EQ(p.order_status, "order-present");
  EXPECT_TRUE(p.stock_known && p.stock_free_known);
  EXPECT_EQ(p.stock_available.value(), 12500);
  EXPECT_EQ(p.stock_free.value(), 12500);
  EXPECT_FALSE(p.stock_on_hand_known);
  EXPECT_EQ(p.stock_on_hand.value(), 0);
}

// A catalogue source answering what the test sets.
struct FixedCatalogue final : inventory::CatalogueSource {
  // Fails until a test sets an answer, so a forgotten script shows up as an error and not as an
  // empty catalogue.
  errs::Result<std::shared_ptr<const inventory::Catalog>> answer =
      errs::Fail(apperr::New("partner.unreachable"));
  // Lets a test prove that the source was left alone.
  int reads = 0;
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    ++reads;
    return answer;
  }
};

// Only a catalogue given a time gets a supplement record here. A test that reads the record of a
// catalogue handed through unchanged must therefore pass one.
std::shared_ptr<const inventory::Catalog> CatalogOf(std::vector<inventory::CatalogProduct> ps,
                                                    std::optional<clock::Instant> at = {}) {
  auto catalogue = inventory::NewCatalog(std::move(ps));
  EXPECT_TRUE(catalogue) << catalogue.error().Message();
  if (at) catalogue->set_supplement({.state = "ready", .fetched_at = *at});
  return std::make_shared<const inventory::Catalog>(std::move(*catalogue));
}

// Producer, genetics, stock and price keep their defaults, which is what enrichment counts as
// lacking.
inventory::CatalogProduct Product(std::string id, inventory::Kind kind = inventory::Kind::kFlower) {
  inventory::CatalogProduct p;
  p.id = std::move(id);
  p.name = "Produkt " + p.id;
  p.kind = kind;
  return p;
}
// Joins by its partner product id: its own id "d-abc" fits no shop product, so a match proves that
// the supplement key was used.
inventory::CatalogProduct Twin(std::string partner_id,
                               inventory::Kind kind = inventory::Kind::kFlower) {
  inventory::CatalogProduct p = Product("d-" + partner_id, kind);
  p.partner_product_id = std::move(partner_id);
  p.producer = "Dashboard GmbH";
  p.genetics = "Indica";
  p.stock_on_hand = inventory::Grams(4000);
  p.stock_on_hand_known = true;
  p.ek_price_per_gram = inventory::PricePerGram(850);
  return p;
}

TEST(EnrichCatalogueTest, CompletesOnlyWhatAProductLacksFromItsOneTwin) {
  // The trailing blank is dropped for the key only. The product matches the twin "abc" and still
  // carries the id "abc " in the result.
  inventory::CatalogProduct blank = Product("abc ");
  inventory::CatalogProduct own = Product("def");
  own.producer = "Eigen AG";
  own.ek_price_per_gram = inventory::PricePerGram(990);
  // One milligram marked as known is enough to keep the twin's 4000 out; the flag decides, not the
  // amount.
  own.stock_on_hand = inventory::Grams(1);
  own.stock_on_hand_known = true;
  const auto shop = CatalogOf({blank, own, Product("abc", inventory::Kind::kExtract)});
  FixedCatalogue dashboard;
  dashboard.answer = CatalogOf({Twin("abc"), Twin("def")}, kFetched);

  auto enriched = EnrichCatalogue(ctx::Background(), kNord, *shop, &dashboard);
  ASSERT_TRUE(enriched) << enriched.error().Message();
  const auto products = (*enriched)->Products();
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0].id, "abc ");
  EXPECT_EQ(products[0].producer, "Dashboard GmbH");
  EXPECT_EQ(products[0].genetics, "Indica");
  EXPECT_EQ(products[0].ek_price_per_gram.value(), 850);
  EXPECT_TRUE(products[0].stock_on_hand_known);
  EXPECT_EQ(products[1].producer, "Eigen AG");
  EXPECT_EQ(products[1].ek_price_per_gram.value(), 990);
  EXPECT_EQ(products[1].stock_on_hand.value(), 1);
  // Of the twin's values this is the only one the product lacked, so filling works per field and
  // not per product.
  EXPECT_EQ(products[1].genetics, "Indica");
  // The extract "abc" has no extract twin.
  EXPECT_EQ(products[2].producer, "");
  // Both flowers found a twin and the extract did not: 2 matched and 1 missing cover the three
  // shop products, and the one miss makes the state partial.
  const inventory::CatalogueSupplement& s = *(*enriched)->supplement();
  EXPECT_EQ(s.state, "partial");
  EXPECT_EQ(s.fetched_at, kFetched);
  EXPECT_EQ(s.matched, 2);
  EXPECT_EQ(s.missing, 1);
  EXPECT_EQ(s.ambiguous, 0);
}

TEST(EnrichCatalogueTest, TwinsSharingAKeyLeaveTheirProductsAlone) {
  const auto shop = CatalogOf({Product("abc"), Product("xyz")});
  FixedCatalogue dashboard;
  // Two rows under one key leave no way to choose, so "abc" stays blank and counts as ambiguous,
  // while "xyz" is filled as usual.
  dashboard.answer = CatalogOf({Twin("abc"), Twin("abc"), Twin("xyz")});
  auto enriched = EnrichCatalogue(ctx::Background(), kNord, *shop, &dashboard);
  ASSERT_TRUE(enriched) << enriched.error().Message();
  EXPECT_EQ((*enriched)->Products()[0].producer, "");
  EXPECT_EQ((*enriched)->Products()[1].producer, "Dashboard GmbH");
  const inventory::CatalogueSupplement& s = *(*enriched)->supplement();
  EXPECT_EQ(s.state, "partial");
  EXPECT_EQ(s.ambiguous, 1);
  EXPECT_EQ(s.matched, 1);
}

TEST(PreferredCatalogueTest, ShopCatalogueFirstDashboardAsSupplementOrInstead) {
  const auto shop_products = CatalogOf({Product("abc")});
  struct Case {
    std::string name;
    errs::Result<std::shared_ptr<const inventory::Catalog>> primary;
    errs::Result<std::shared_ptr<const inventory::Catalog>> fallback;
    std::string code;
    std::string state;
    std::string producer;
    int fallback_reads;
  };
  // An unreadable dashboard does not fail the read, it only leaves the products unfilled. The
  // missing seam lets the dashboard stand in for the shop. The rejected key is passed on without
  // reading the dashboard, hence 0 reads.
  const Case cases[] = {
      {"both read", shop_products, CatalogOf({Twin("abc")}), "ok", "ready", "Dashboard GmbH", 1},
      {"dashboard unreachable", shop_products, errs::Fail(apperr::New("partner.unreachable")), "ok",
       "unavailable", "", 1},
      {"shop without catalogue seam", errs::Fail(shoppool::UnavailableSeam()),
       CatalogOf({Twin("abc")}, kFetched), "ok", "ready", "Dashboard GmbH", 1},
      {"shop failing", errs::Fail(apperr::New("partner.key_rejected")), CatalogOf({Twin("abc")}),
       "partner.key_rejected", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto primary = std::make_shared<FixedCatalogue>();
    primary->answer = c.primary;
    auto fallback = std::make_shared<FixedCatalogue>();
    fallback->answer = c.fallback;
    PreferredCatalogue preferred(primary, fallback);
    auto read = preferred.Snapshot(ctx::Background(), kNord);
    EXPECT_EQ(CodeOf(read), c.code);
    EXPECT_EQ(fallback->reads, c.fallback_reads);
    // A failed read has no catalogue to inspect; its code and the read count are already checked.
    if (!read) continue;
    EXPECT_EQ((*read)->supplement()->state, c.state);
    EXPECT_EQ((*read)->Products()[0].producer, c.producer);
  }

  auto fallback = std::make_shared<FixedCatalogue>();
  fallback->answer = CatalogOf({Twin("abc")});
  auto alone = PreferredCatalogue(nullptr, fallback).Snapshot(ctx::Background(), kNord);
  ASSERT_TRUE(alone);
  // Compares pointers: the fallback's catalogue is handed on as the same object, neither copied
  // nor enriched.
  EXPECT_EQ(*alone, *fallback->answer);
}

}  // namespace
}  // namespace kalvento::integrations::filling::catalogue_test
