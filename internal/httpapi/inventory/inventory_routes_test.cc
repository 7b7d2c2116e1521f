// The inventory family over TLS: lots, reservations and the filling source
// stand in for the shop, the catalogue comes from the real catalogue cache,
// the writes pass the real stock-write gate to a recording writer, and the
// reorder list counts sales from day rollups stored in PostgreSQL.

#include "internal/httpapi/inventory/inventory_routes.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "date/tz.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/analytics/days.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/repository/analytics/rollups.h"

namespace kalvento::httpapi::inventory {
namespace {

namespace inv = domain::inventory;
namespace an = domain::analytics;
using fixtures::CodeIn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Amounts are given in milligrams and the purchase price in cents per gram. What is on hand is the
// initial amount less the sold one: 5000 and 1000 leave 4 g. The expiry is free text, so a test
// can pass "bald" for a lot without a readable day.
inv::Batch Lot(std::string charge, std::string slug, std::string name, std::string expiry,
               std::int64_t initial_mg, std::int64_t sold_mg, std::int64_t ek_cents) {
  return inv::Batch{std::move(charge),
                    std::move(slug),
                    std::move(name),
                    std::move(expiry),
                    inv::Grams(initial_mg),
                    inv::Grams(sold_mg),
                    true,
                    inv::PricePerGram(ek_cents)};
}

// The shop's lots and catalogue, as the filling bench and the stock screen
// read them.
class ShopLots final : public inv::FillingSource {
 public:
  errs::Result<std::vector<inv::Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                const inv::BatchQuery& query) override {
    // The query is noted before the failure is returned, so a failed read shows up in the list
    // too. The lots come back unfiltered, which means a test can check the filter just by looking
    // at the recorded queries.
    queries.push_back(query);
    if (fail) return errs::Fail(*fail);
    return lots;
  }
  errs::Result<std::shared_ptr<const inv::Catalog>> Snapshot(const ctx::Context&,
                                                             const tenant::ID&) override {
    return catalog;
  }
  // Null unless a test sets it, which stands for a filling source without local caches.
  std::shared_ptr<FillingSource> LocalFilling() override { return local; }

  std::vector<inv::Batch> lots;
  std::shared_ptr<const inv::Catalog> catalog;
  std::shared_ptr<FillingSource> local;
  std::optional<errs::Error> fail;
  // One entry per call of Batches, in order; tests read its size to prove that refused requests
  // did not get this far.
  std::vector<inv::BatchQuery> queries;
};

// Hands out a fixed table of reserved amounts. The tests key it by the product's slug, and left
// empty it means that nothing is reserved.
class Reserved final : public inv::ReservationSource {
 public:
  errs::Result<inv::GramsByKey> ReservedGrams(const ctx::Context&, const tenant::ID&) override {
    return grams;
  }
  inv::GramsByKey grams;
};

// Sits behind the stock-write service, so an entry in its lists proves that a change passed both
// the handler's and the service's checks. It accepts whatever it is given.
class RecordingWriter final : public inv::StockWriter {
 public:
  errs::Result<void> AdjustStock(const ctx::Context&, const tenant::ID&,
                                 const inv::StockAdjustment& a) override {
    adjustments.push_back(a);
    return {};
  }
  errs::Result<void> SetAvailability(const ctx::Context&, const tenant::ID&,
                                     const inv::AvailabilityChange& c) override {
    changes.push_back(c);
    return {};
  }
  std::vector<inv::StockAdjustment> adjustments;
  std::vector<inv::AvailabilityChange> changes;
};

// A source that can be asked but has no orders. The filler therefore has a sales history to work
// with, while the amounts sold come from the rollups a test stores with Sold.
class NoOrders final : public an::OrderRangeSource {
 public:
  errs::Result<std::vector<an::Order>> OrdersInRange(const ctx::Context&, const tenant::ID&,
                                                     clock::Instant, clock::Instant) override {
    return std::vector<an::Order>{};
  }
};

// A flower with the three texts set and the rest at its defaults, so a test must set both a stock
// figure and its known flag when it wants the figure to count.
inv::CatalogProduct Product(std::string id, std::string name, std::string slug = "") {
  inv::CatalogProduct p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.slug = std::move(slug);
  p.kind = inv::Kind::kFlower;
  return p;
}

// Dereferences NewCatalog's result directly, so the products passed in must be ones that it
// accepts.
std::shared_ptr<const inv::Catalog> CatalogOf(std::vector<inv::CatalogProduct> products) {
  return std::make_shared<const inv::Catalog>(*inv::NewCatalog(std::move(products)));
}

// The code and the "parameter" of a fault answer.
std::string FaultOf(const fixtures::Served& s) { return fixtures::FaultOf(s.status, s.body); }

// Wires the inventory routes to in-memory sources and serves them over TLS as a signed-in
// pharmacist. The deps hold raw pointers to lots_, reserved_ and catalogue_, whose owners are
// members of this fixture. The catalogue cache starts empty; a test that needs products calls
// LoadCatalogue itself.
class ApiStockTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip or a fatal failure in the base SetUp does not stop this one by itself. Without the
    // return, the lines below would go on to use a store that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    cache_ =
        std::make_shared<inv::CatalogCache>(f_.clock.Func(), std::chrono::seconds(90), nullptr);
    catalogue_ = std::make_unique<inv::CachedCatalogue>(cache_);
    rollup_store_ = std::make_shared<repository::analytics::Rollups>(*st_);
    writer_ = std::make_shared<RecordingWriter>();
    // The options must be complete before ServeOverTLS is called. No filling source is set, so the
    // filling tests add their own.
    f_.options.inventory = InventoryDeps{
        .catalogue = catalogue_.get(),
        .batches = lots_.get(),
        .filling = nullptr,
        .reservations = reserved_.get(),
        .writes = std::make_shared<inv::StockWriteService>(writer_, std::nullopt),
        .rollups = Filler(true),
        .local_catalogue = nullptr,
        .absence = std::nullopt,
        .now = f_.clock.Func(),
        .location = date::locate_zone("Europe/Berlin"),
    };
    ServeOverTLS();
    cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  }

  // The routes hold a copy of these deps. The tests change them freely before their first Call,
  // and run Rebuild() after a later change so that the new values are served.
  InventoryDeps& Deps() { return f_.options.inventory; }

  // Without a source the filler still has its store but no orders to draw on; the reorder route
  // then reports salesHistory false.
  std::shared_ptr<an::Filler> Filler(bool with_source) {
    return std::make_shared<an::Filler>(an::FillerOptions{
        .store = rollup_store_,
        .source = with_source ? std::make_shared<NoOrders>() : nullptr,
        .now = f_.clock.Func(),
        .loc = date::locate_zone("Europe/Berlin"),
        .today_window = {},
        .timeout = {},
    });
  }

  void LoadCatalogue(std::vector<inv::CatalogProduct> products) {
    auto catalog = CatalogOf(std::move(products));
    // The catalogue goes in through the cache's own refresh, with a loader that returns the
    // prepared one, so the route reads it the same way as a loaded snapshot.
    inv::Refreshed done = cache_->Refresh(
        ctx_, nord_, [catalog](const ctx::Context&, const tenant::ID&) { return catalog; });
    ASSERT_TRUE(done.catalog != nullptr);
  }

  // Sales of `grams` on the day `back` days before today.
  void Sold(int back, std::string slug, std::string name, double grams) {
    // The day is cut in the Berlin zone, the one the routes use. Cut in UTC, a sale near midnight
    // could fall on the neighbouring day and slip in or out of the window.
    const an::DayKey day =
        an::DayOf(f_.clock.Func()(), date::locate_zone("Europe/Berlin")).AddDays(-back);
    auto found = rollup_store_->DayRollupOf(ctx_, nord_, day);
    ASSERT_TRUE(found.has_value());
    // The stored rollup is read first and extended, so two calls for the same day keep both
    // product lines instead of the second replacing the first.
    an::DayRollup rollup = found->first ? found->second : an::DayRollup{day, {}};
    an::ProductLine line;
    line.name = std::move(name);
    line.slug = std::move(slug);
    line.grams = grams;
    rollup.totals.products.push_back(line);
    ASSERT_TRUE(rollup_store_->SaveDayRollup(ctx_, nord_, rollup));
  }

  // Built together with the fixture rather than in SetUp, so the pointer handed to the deps is
  // valid from the start and derived fixtures can fill the lots later.
  std::shared_ptr<ShopLots> lots_ = std::make_shared<ShopLots>();
  std::shared_ptr<Reserved> reserved_ = std::make_shared<Reserved>();
  std::shared_ptr<RecordingWriter> writer_;
  std::shared_ptr<inv::CatalogCache> cache_;
  std::unique_ptr<inv::CachedCatalogue> catalogue_;
  std::shared_ptr<repository::analytics::Rollups> rollup_store_;
};

// The clock stands at 10:00 in Berlin on 2 March 2026.
TEST_F(ApiStockTest, ShelfShowsExpiryReservationsAndValue) {
  // The lots are passed in the wrong order to show that the answer sorts them by expiry. C-1 names
  // today as its expiry and counts as expired with -1 days left; C-2 names tomorrow and is "soon"
  // with 0 days left.
  lots_->lots = {
      Lot("C-2", "amnesia", "Amnesia Haze", "2026-03-03", 5000, 1000, 500),
      Lot("C-1", "amnesia", "Amnesia Haze", "2026-03-02", 10000, 0, 500),
      Lot("X-9", "", "Mystery", "bald", 2000, 0, 0),
  };
  // The 12 g are spread over the product's lots from the earliest on: C-1 takes 10 g and has
  // nothing available, C-2 takes the other 2 g and keeps 2 of its 4 g.
  reserved_->grams = {{"amnesia", inv::Grams(12000)}};
  const fixtures::Served s = Call("GET", "/api/v1/inventory/stock");
  ASSERT_EQ(s.status, 200) << s.body;
  // The whole body is compared, so the order of the keys and the omitted ones count as well.
  // Values follow from 5 EUR per gram: 10 g make 50 and 4 g make 20. X-9 has no slug, no readable
  // day and no price, so those keys are missing.
  EXPECT_EQ(s.body,
            R"({"rows":[)"
            R"({"charge":"C-1","name":"Amnesia Haze","slug":"amnesia","expiry":"2026-03-02",)"
            R"("expiresAt":"2026-03-02","expiryState":"expired","daysLeft":-1,"onHandGrams":10,)"
            R"("reservedGrams":10,"availableGrams":0,"valueEk":50},)"
            R"({"charge":"C-2","name":"Amnesia Haze","slug":"amnesia","expiry":"2026-03-03",)"
            R"("expiresAt":"2026-03-03","expiryState":"soon","daysLeft":0,"onHandGrams":4,)"
            R"("reservedGrams":2,"availableGrams":2,"valueEk":20},)"
            R"({"charge":"X-9","name":"Mystery","expiry":"bald","expiryState":"unknown",)"
            R"("onHandGrams":2,"reservedGrams":0,"availableGrams":2}],)"
            R"("summary":{"onHandGrams":16,"reservedGrams":12,"availableGrams":4,)"
            R"("expiredGrams":10,"expiringSoonGrams":4,"stockValueEk":70}})"
            "\n");
  // One request makes exactly one read of the lots, with nothing filtered.
  EXPECT_THAT(lots_->queries, ElementsAre(inv::BatchQuery{}));
}

// The first query is "BLÜTE" in percent encoding, so the German word is matched across case even
// with an umlaut. "oil" is no known word, and a blank id counts as missing.
TEST_F(ApiStockTest, ProductStockReadsKindAndId) {
  struct Case {
    std::string query;
    std::string fault;  // empty: 200
  } cases[] = {
      {"id=p-1&kind=BL%C3%9CTE", ""},
      {"id=p-1&kind=extrakt", ""},
      {"id=p-1", ""},
      {"id=p-1&kind=oil", "400 request.invalid_parameter kind"},
      {"id=%20&kind=flower", "400 request.missing_parameter id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s = Call("GET", "/api/v1/inventory/products/stock?" + c.query);
    if (c.fault.empty()) {
      EXPECT_EQ(s.status, 200) << s.body;
      EXPECT_THAT(s.body, HasSubstr(R"("productId":"p-1")"));
    } else {
      EXPECT_EQ(FaultOf(s), c.fault);
    }
  }
  // Five requests but three reads: the two refused ones stopped before the source. The third read
  // shows that a missing kind asks for flowers.
  ASSERT_EQ(lots_->queries.size(), 3u);
  EXPECT_EQ(lots_->queries[0], (inv::BatchQuery{"p-1", {inv::Kind::kFlower}}));
  EXPECT_EQ(lots_->queries[1], (inv::BatchQuery{"p-1", {inv::Kind::kExtract}}));
  EXPECT_EQ(lots_->queries[2], (inv::BatchQuery{"p-1", {inv::Kind::kFlower}}));
}

TEST_F(ApiStockTest, MissingSourcesAnswerTheAbsenceFault) {
  // With no absence code set, the missing lot source gives the general fault; the same gap answers
  // 501 as soon as a code is there.
  Deps().batches = nullptr;
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/stock")), "503 internal.unavailable");
  Deps().absence = apperr::Code("inventory.endpoint_missing");
  Rebuild();
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/stock")), "501 inventory.endpoint_missing");
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/expiry.csv")), "501 inventory.endpoint_missing");
  // A missing clock is found before the sources are looked at, so its 503 wins over the absence
  // code that is still set.
  Deps().now = nullptr;
  Rebuild();
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/stock")), "503 internal.unavailable");
  // The clock is still missing here, yet the answer is 401 and not 503: a request without a
  // session is turned away before the inventory handler runs.
  cookie_.clear();
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/stock")), "401 auth.required");
}

// The 400 answers come from the handlers, which check kind, code and number format. The 422
// answers come from the write service, for figures that convert well but break its rules, such as
// a price of 0.004, a negative quantity or a blank note with reason 6.
TEST_F(ApiStockTest, WritesCheckTheirFiguresBeforeTheGate) {
  struct Case {
    std::string path;
    std::string body;
    std::string fault;  // empty: 204
  } cases[] = {
      {"availability", R"({"productId":"p-1","availability":2,"pricePerGram":9})",
       "400 request.invalid_parameter availability"},
      {"availability", R"({"productId":"p-1","availability":3,"pricePerGram":9})",
       "400 request.invalid_parameter availability"},
      {"availability", R"({"productId":"p-1","availability":1,"pricePerGram":0.004})",
       "422 validation.required"},
      {"availability", R"({"productId":"p-1","availability":1,"pricePerGram":1e308})",
       "400 request.invalid_parameter pricePerGram"},
      {"availability", R"({"productId":"p-1","kind":"oil","availability":1,"pricePerGram":1})",
       "400 request.invalid_parameter kind"},
      {"availability",
       R"({"productId":"p-1","kind":"Extrakt","availability":4,"pricePerGram":0.005})", ""},
      {"stock-adjustment", R"({"productId":"p-1","charge":"C-1","quantityGrams":1,"reasonId":5})",
       "400 request.invalid_parameter reasonId"},
      {"stock-adjustment",
       R"({"productId":"p-1","charge":"C-1","quantityGrams":1,"reasonId":6,"note":" "})",
       "422 validation.required"},
      {"stock-adjustment", R"({"productId":"p-1","charge":"C-1","quantityGrams":-1,"reasonId":1})",
       "422 validation.out_of_range"},
      {"stock-adjustment",
       R"({"productId":"p-1","charge":"C-1","quantityGrams":1e11,"reasonId":1})",
       "400 request.invalid_parameter quantityGrams"},
      {"stock-adjustment",
       R"({"productId":"p-1","charge":"C-1","quantityGrams":2.25,"reasonId":6,"note":"Bruch"})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const fixtures::Served s = Call("POST", "/api/v1/inventory/products/" + c.path, c.body);
    // Good answers have no fault body, so the plain status is compared for them, and the code with
    // its parameter for the others.
    EXPECT_EQ(c.fault.empty() ? std::to_string(s.status) : FaultOf(s),
              c.fault.empty() ? "204" : c.fault)
        << s.body;
  }
  // Of the six availability bodies and the five adjustments, one of each reaches the writer; the
  // rest must leave no trace.
  ASSERT_EQ(writer_->changes.size(), 1u);
  EXPECT_EQ(writer_->changes[0].availability, inv::Availability::kNotAvailable);
  EXPECT_EQ(writer_->changes[0].kind, inv::Kind::kExtract);
  // 0.005 EUR is rounded up to one cent, the smallest price that gets through.
  EXPECT_EQ(writer_->changes[0].price_per_gram, inv::PricePerGram(1));
  ASSERT_EQ(writer_->adjustments.size(), 1u);
  // 2.25 g arrive as 2250 mg. The body named no kind, so the adjustment is booked on a flower.
  EXPECT_EQ(writer_->adjustments[0].quantity, inv::Grams(2250));
  EXPECT_EQ(writer_->adjustments[0].kind, inv::Kind::kFlower);
}

// Three ways of having no writer give three answers: a service without writer or code says that
// writing is disabled, a code passed to the service is answered as it is, and with no service at
// all the handler answers internal.unavailable.
TEST_F(ApiStockTest, WritesAnswerTheGatesAbsence) {
  const std::string body = R"({"productId":"p-1","availability":1,"pricePerGram":1})";
  Deps().writes = std::make_shared<inv::StockWriteService>(nullptr, std::nullopt);
  EXPECT_EQ(FaultOf(Call("POST", "/api/v1/inventory/products/availability", body)),
            "403 inventory.write_disabled");
  Deps().writes = std::make_shared<inv::StockWriteService>(
      nullptr, apperr::Code("inventory.write_unsupported"));
  Rebuild();
  EXPECT_EQ(FaultOf(Call("POST", "/api/v1/inventory/products/availability", body)),
            "501 inventory.write_unsupported");
  Deps().writes = nullptr;
  Rebuild();
  EXPECT_EQ(FaultOf(Call("POST", "/api/v1/inventory/products/availability", body)),
            "503 internal.unavailable");
}

// Compares a body with a stored file byte for byte. With the environment variable set it writes
// the file instead and marks the test as skipped, so a rewriting run does not look like a passed
// comparison. The skip and the ASSERT leave this helper alone; the calling test goes on with its
// next line.
void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(KV_HTTPAPI_TESTDATA) + "/" + name;
  if (std::getenv("KV_UPDATE_HTTPAPI_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << got;
    GTEST_SKIP() << "golden file rewritten: " << path;
  }
  // Binary mode keeps the CRLF line ends as they are; text mode would change them on Windows and
  // the comparison would fail.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

// Five lots that cover the edge cases of the expiry list: names and charges that look like
// formulas or hold a separator or quotes, a day far ahead, an unreadable day, and a lot that sold
// 1250 mg of 1000 and so stands at -0.25 g. Two have a price; the others have no known value.
class ApiStockExpiryTest : public ApiStockTest {
 protected:
  void SetUp() override {
    ApiStockTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lots_->lots = {
        Lot("C-1", "", "=SUM(A1)", "2026-03-02", 1500, 0, 823),
        Lot("a;b", "", " -neg", "2026-03-10", 2000, 0, 615),
        Lot("L-7", "", "Late", "2027-01-01", 1000, 0, 0),
        Lot("+1", "", "Say \"hi\"", "2026-03-03", 1000, 1250, 0),
        Lot("P-0", "", "Plain", "bald", 3000, 0, 0),
    };
  }
};

TEST_F(ApiStockExpiryTest, FileProtectsCellsAndWritesDecimalCommas) {
  const fixtures::Served s = Call("GET", "/api/v1/inventory/expiry.csv");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.header.Get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(s.header.Get("Content-Disposition"), "attachment; filename=\"expiry-2026-03-02.csv\"");
  ExpectGolden("expiry.csv", s.body);
  // Without parameters the file asks for flowers alone; with extracts=true, further down, the kind
  // filter is gone and the query is empty.
  EXPECT_THAT(lots_->queries, ElementsAre(inv::BatchQuery{"", {inv::Kind::kFlower}}));

  const fixtures::Served all =
      Call("GET", "/api/v1/inventory/expiry.csv?expiringOnly=0&extracts=true");
  // With expiringOnly=0 the lots that are not near expiry join the file. P-0 comes last with an
  // empty day cell because "bald" cannot be read, and both rows end in an empty value cell.
  EXPECT_TRUE(all.body.ends_with("Late;L-7;2027-01-01;1;\r\nPlain;P-0;;3;\r\n")) << all.body;
  EXPECT_EQ(lots_->queries.back(), inv::BatchQuery{});
}

TEST_F(ApiStockExpiryTest, FileNamesThePharmacysDay) {
  // The instant is still 2 March in UTC, so a file name or an expiry state cut in UTC would show
  // the wrong day here.
  f_.clock.Advance(std::chrono::minutes(14 * 60 + 30));  // 23:30 UTC, 00:30 in Berlin
  const fixtures::Served s = Call("GET", "/api/v1/inventory/expiry.csv");
  EXPECT_EQ(s.header.Get("Content-Disposition"), "attachment; filename=\"expiry-2026-03-03.csv\"");
  // The lot expiring on 3 March has become expired with the new day.
  EXPECT_THAT(s.body, HasSubstr("\"Say \"\"hi\"\"\";'+1;2026-03-03;-0,25;\r\n"));
}

// Days left start at 0 for tomorrow, 3 March, so the lot of 10 March has 7: soonDays=6 leaves it
// out and 7 takes it in. Expired lots count as expiring whatever the limit. Lots without a
// readable day or a known value stay at the end, even with order=desc for the expiry. The total is
// taken before paging, so page 9 is empty but still reports 5.
TEST_F(ApiStockExpiryTest, ListPagesSortsAndChecksItsQuery) {
  struct Case {
    std::string query;
    std::string want;  // the charges in order, or the fault
  } cases[] = {
      {"", "C-1 +1 a;b L-7 P-0 total=5 soonDays=60"},
      {"expiringOnly=1", "C-1 +1 a;b total=3 soonDays=60"},
      {"soonDays=0&expiringOnly=true", "C-1 +1 total=2 soonDays=0"},
      {"soonDays=6&expiringOnly=true", "C-1 +1 total=2 soonDays=6"},
      {"soonDays=7&expiringOnly=true", "C-1 +1 a;b total=3 soonDays=7"},
      {"sort=expiry&order=desc", "L-7 a;b +1 C-1 P-0 total=5 soonDays=60"},
      {"sort=value", "a;b C-1 +1 L-7 P-0 total=5 soonDays=60"},
      {"sort=product&size=2&page=2", "L-7 P-0 total=5 soonDays=60"},
      {"page=9", "total=5 soonDays=60"},
      {"expiringOnly=TRUE", "400 request.invalid_parameter expiringOnly"},
      {"extracts=yes", "400 request.invalid_parameter extracts"},
      {"soonDays=3651", "400 request.invalid_parameter soonDays"},
      {"soonDays=1.5", "400 request.invalid_parameter soonDays"},
      {"size=501", "400 request.invalid_parameter size"},
      {"sort=colour", "400 request.invalid_parameter sort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s = Call("GET", "/api/v1/inventory/expiry?" + c.query);
    // For a refused query the want column holds the fault, so the body is not searched for
    // charges.
    if (s.status != 200) {
      EXPECT_EQ(FaultOf(s), c.want);
      continue;
    }
    std::string got;
    for (std::size_t at = s.body.find("\"charge\":\""); at != std::string::npos;
         at = s.body.find("\"charge\":\"", at + 1)) {
      // 10 is the length of the search text up to and including the opening quote, so the charge
      // starts right there and runs to the next quote.
      const std::size_t from = at + 10;
      got += s.body.substr(from, s.body.find('"', from) - from) + " ";
    }
    const std::size_t total = s.body.find("\"total\":");
    got += "total=" + s.body.substr(total + 8, s.body.find(',', total) - total - 8);
    const std::size_t soon = s.body.find("\"soonDays\":");
    // The number is cut at the next closing brace, so soonDays has to stay the last key of its
    // object for this to work.
    got += " soonDays=" + s.body.substr(soon + 11, s.body.find('}', soon) - soon - 11);
    EXPECT_EQ(got, c.want) << s.body;
  }
}

// Calls the function directly, without a server. "=a;b" needs both protections and shows their
// order, "\t@a" has its blank in front, and "plain - text" stays as it is because a formula
// character counts at the start alone.
TEST(ApiStockCellTest, ProtectsFormulasAndQuotes) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"=1+2", "'=1+2"},
      {" -x", "' -x"},
      {"\t@a", "'\t@a"},
      {"+", "'+"},
      {"a;b", "\"a;b\""},
      {"say \"x\"", "\"say \"\"x\"\"\""},
      {"=a;b", "\"'=a;b\""},
      {"line\nnext", "\"line\nnext\""},
      {"plain - text", "plain - text"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SpreadsheetCell(c.text), c.want) << c.text;
}

// Three products with different gaps. Alpha has prices, a total and an available stock; Beta has a
// selling price and a free stock; Gamma has a total stock and no price. Their producers differ in
// case and a trailing blank, to show that they are treated as one.
class ApiStockCatalogueTest : public ApiStockTest {
 protected:
  void SetUp() override {
    ApiStockTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    inv::CatalogProduct a = Product("p-a", "Alpha", "alpha");
    a.pzn = "01234567";
    a.producer = "aurora";
    a.online = true;
    // Passed through to the JSON as it is, separate from the online flag.
    a.availability_code = 7;
    a.stock_on_hand = inv::Grams(12000);
    a.stock_on_hand_known = true;
    a.stock_available = inv::Grams(8000);
    a.stock_known = true;
    a.vk_price_per_gram = inv::PricePerGram(1000);
    a.ek_price_per_gram = inv::PricePerGram(600);
    a.order_status = "Lieferbar";
    inv::CatalogProduct b = Product("p-b", "Beta");
    b.producer = "Aurora ";
    b.stock_free = inv::Grams(1000);
    b.stock_free_known = true;
    b.vk_price_per_gram = inv::PricePerGram(150);
    inv::CatalogProduct c = Product("p-c", "Gamma Öl");
    c.kind = inv::Kind::kExtract;
    c.producer = "AURORA";
    c.genetics = "Indica";
    c.stock_on_hand = inv::Grams(3000);
    c.stock_on_hand_known = true;
    // The products are merely prepared here. A test has to load them, which lets the cold cache be
    // tested with the same fixture.
    products_ = {a, b, c};
  }
  std::vector<inv::CatalogProduct> products_;
};

TEST_F(ApiStockCatalogueTest, ColdCacheAnswersSnapshotCold) {
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/products")), "503 data.snapshot_cold");
}

// The page holds one item, but the total, the summary and the value lists cover all three
// products. Total stock is 12 + 3 = 15 g with Beta unknown; available stock is Alpha's 8 g with
// two unknown. The margin is 10 - 6 = 4 per gram, and 40 percent because it is taken from the
// selling price. The producer spellings fold into one entry.
TEST_F(ApiStockCatalogueTest, PageCarriesMarginsSummaryAndValueLists) {
  LoadCatalogue(products_);
  const fixtures::Served s = Call("GET", "/api/v1/inventory/products?size=1");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body,
            R"({"items":[{"id":"p-a","name":"Alpha","slug":"alpha","pzn":"01234567",)"
            R"("kind":"flower","producer":"aurora","irradiated":false,"online":true,)"
            R"("availabilityCode":7,"orderStatus":"Lieferbar","stockGrams":8,)"
            R"("stockTotalGrams":12,"ekPricePerGram":6,"vkPricePerGram":10,"marginPerGram":4,)"
            R"("marginPercent":40}],"page":1,"size":1,"total":3,)"
            R"("summary":{"online":1,"stockTotalGrams":15,"stockTotalUnknown":1,"stockGrams":8,)"
            R"("stockUnknown":2},"orderStatuses":["Lieferbar"],"producers":["AURORA"],)"
            R"("genetics":["Indica"]})"
            "\n");
}

// Price bounds are inclusive and take a decimal comma: Beta at 1.50 passes 1,5 and fails 1,51. A
// product whose figure is unknown is dropped by a bound and goes to the end of a sort, so
// availableMin=0 finds Beta alone, whose free stock is known. Switches differ on purpose:
// orderStatusMissing takes TRUE, onlineOnly does not, and kind wants lower case on this route.
TEST_F(ApiStockCatalogueTest, FiltersAndTheirFaults) {
  LoadCatalogue(products_);
  struct Case {
    std::string query;
    std::string want;  // the ids in order, or the fault
  } cases[] = {
      {"priceMin=1,5", "p-a p-b"},
      {"priceMin=1,51", "p-a"},
      {"priceMax=1,5", "p-b"},
      {"stockTotalMin=10&stockTotalMax=5", "400 request.invalid_parameter stockTotalMax"},
      {"availableMin=-1", "400 request.invalid_parameter availableMin"},
      {"availableMin=0", "p-b"},
      {"shopStatus=1", "p-a"},
      {"shopStatus=0", "p-b p-c"},
      {"shopStatus=5", "400 request.invalid_parameter shopStatus"},
      {"kind=FLOWER", "400 request.invalid_parameter kind"},
      {"kind=extract", "p-c"},
      {"producer=AURORA", "p-a p-b p-c"},
      {"orderStatusMissing=TRUE", "p-b p-c"},
      {"orderStatusMissing=ja", "400 request.invalid_parameter orderStatusMissing"},
      {"onlineOnly=TRUE", "400 request.invalid_parameter onlineOnly"},
      {"onlineOnly=1&query=alp", "p-a"},
      {"query=0123", "p-a"},
      {"sort=stock&order=desc", "p-a p-b p-c"},
      {"sort=price", "p-b p-a p-c"},
      {"sort=margin&order=desc", "p-a p-b p-c"},
      {"size=2001", "400 request.invalid_parameter size"},
      {"size=2000&sort=name&order=desc", "p-c p-b p-a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s = Call("GET", "/api/v1/inventory/products?" + c.query);
    if (s.status != 200) {
      EXPECT_EQ(FaultOf(s), c.want);
      continue;
    }
    std::string got;
    for (std::size_t at = s.body.find("{\"id\":\""); at != std::string::npos;
         at = s.body.find("{\"id\":\"", at + 1)) {
      // The search text is seven characters long with the opening quote, so the id begins at this
      // offset. The brace in it makes sure that just the start of an item matches.
      const std::size_t from = at + 7;
      got += (got.empty() ? "" : " ") + s.body.substr(from, s.body.find('"', from) - from);
    }
    EXPECT_EQ(got, c.want) << s.body;
  }
}

// Amnesia sold 20 + 10 = 30 g in 30 days, or 1 g a day, so 3 g last 3 days and 21 days need 21 - 3
// = 18 g more. Blue sells the same but its 25 g last longer than 21 days, so it is not listed.
// Gone sold 6 g and has no lot: 0.2 g times 21 gives 4.2 g. Tiny sold so little that its
// suggestion rounds to 0, yet it stays in the list.
TEST_F(ApiStockTest, ReorderFollowsTheSalesOfThirtyDays) {
  lots_->lots = {
      Lot("A-1", "amnesia", "Amnesia", "2027-01-01", 3000, 0, 0),
      Lot("B-1", "blue", "Blue", "2027-01-01", 25000, 0, 0),
      Lot("T-1", "tiny", "Tiny", "2027-01-01", 0, 0, 0),
  };
  Sold(1, "amnesia", "Amnesia", 20);
  // Day 30 is the last one inside the window. Counting the 500 g of day 31 as well would push the
  // suggestion far above 18.
  Sold(30, "amnesia", "Amnesia", 10);
  Sold(31, "amnesia", "Amnesia", 500);  // outside the window
  Sold(2, "blue", "Blue", 30);
  Sold(3, "tiny", "Tiny", 0.001);
  Sold(4, "gone", "Gone", 6);
  LoadCatalogue({[] {
    auto p = Product("p-g", "Gone", "gone");
    p.stock_known = true;
    return p;
  }()});
  const fixtures::Served s = Call("GET", "/api/v1/inventory/reorder");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, R"({"items":[)"
                    R"({"key":"tiny","name":"Tiny","availableGrams":0,"soldGrams":0.001,)"
                    R"("coverageDays":0,"suggestedGrams":0},)"
                    R"({"key":"gone","name":"Gone","availableGrams":0,"soldGrams":6,)"
                    R"("coverageDays":0,"suggestedGrams":4.2},)"
                    R"({"key":"amnesia","name":"Amnesia","availableGrams":3,"soldGrams":30,)"
                    R"("coverageDays":3,"suggestedGrams":18}],)"
                    R"("page":1,"size":50,"total":3,"windowDays":30,"reorderDays":21,)"
                    R"("salesHistory":true,"source":"lots"})"
                    "\n");
  // The page size of this route ends at 200, lower than on the expiry list.
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/reorder?size=201")),
            "400 request.invalid_parameter size");
}

TEST_F(ApiStockTest, ReorderWithoutSalesHistoryOrLots) {
  // A filler without an order source is no fault: the list is empty, salesHistory says why, and
  // the source is left blank because no stock was compared.
  Deps().rollups = Filler(false);
  const fixtures::Served none = Call("GET", "/api/v1/inventory/reorder");
  EXPECT_EQ(none.body,
            R"({"items":[],"page":1,"size":50,"total":0,"windowDays":30,"reorderDays":21,)"
            R"("salesHistory":false,"source":""})"
            "\n");
  // Without lot interface the catalogue's stock figures stand in.
  Deps().rollups = Filler(true);
  Deps().batches = nullptr;
  Deps().absence = apperr::Code("inventory.endpoint_missing");
  Rebuild();
  // The missing lots do not answer their 501 here, since the route turns to the catalogue; the
  // cache is still empty, so the cold snapshot is what is reported.
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/reorder")), "503 data.snapshot_cold");
  auto p = Product("p-a", "Amnesia", "amnesia");
  p.stock_known = true;
  // The same 3 g and 30 g sold as in the test with lots, so the same coverage and suggestion must
  // come out of the catalogue's figures.
  p.stock_available = inv::Grams(3000);
  LoadCatalogue({p});
  Sold(1, "amnesia", "Amnesia", 30);
  const fixtures::Served s = Call("GET", "/api/v1/inventory/reorder");
  EXPECT_THAT(s.body, HasSubstr(R"("coverageDays":3,"suggestedGrams":18})"));
  EXPECT_THAT(s.body, HasSubstr(R"("source":"catalogue")"));
  // No filler at all differs from one without a source: the route cannot work and answers 503.
  Deps().rollups = nullptr;
  Rebuild();
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/inventory/reorder")), "503 internal.unavailable");
}

// Gives the filling route its own source, apart from lots_, so its recorded queries show what this
// route read. Blue Dream and Cherry Kush share a PZN on purpose, and the extract is there to be
// passed over.
class ApiStockFillingTest : public ApiStockTest {
 protected:
  void SetUp() override {
    ApiStockTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto a = Product("p-a", "Amnesia Haze");
    a.pzn = "11111111";
    auto b = Product("p-b", "Blue Dream");
    b.pzn = "22222222";
    auto c = Product("p-c", "Cherry Kush");
    c.pzn = "22222222";
    auto e = Product("p-e", "Extrakt Eins");
    e.kind = inv::Kind::kExtract;
    filling_->catalog = CatalogOf({a, b, c, e});
    Deps().filling = filling_.get();
  }
  std::shared_ptr<ShopLots> filling_ = std::make_shared<ShopLots>();
};

// The PZN is tried first, and an unknown one falls back to the name without regard to case. A PZN
// shared by two products stays unresolved even though the name would fit one of them. An extract
// is not found by its name. Unresolved products still answer 200, with an empty list.
TEST_F(ApiStockFillingTest, ResolvesTheProductAndProposesTheEarliestLot) {
  struct Case {
    std::string query;
    std::string head;
  } cases[] = {
      {"pzn=11111111", R"({"resolved":true,"matchedBy":"pzn","productId":"p-a")"},
      {"pzn=99999999&name=amnesia%20haze",
       R"({"resolved":true,"matchedBy":"name","productId":"p-a")"},
      {"pzn=22222222&name=Blue%20Dream",
       R"({"resolved":false,"matchedBy":"none","proposal":null,"batches":[]})"},
      {"name=Extrakt%20Eins", R"({"resolved":false,"matchedBy":"none","proposal":null,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s = Call("GET", "/api/v1/filling/batches?" + c.query);
    EXPECT_EQ(s.status, 200);
    EXPECT_TRUE(s.body.starts_with(c.head)) << s.body;
  }
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/filling/batches?pzn=%20")),
            "400 request.missing_parameter pzn");
  // Two reads for the two resolved products; the unresolved and refused requests did not ask for
  // lots.
  EXPECT_THAT(filling_->queries, ElementsAre(inv::BatchQuery{"p-a", {inv::Kind::kFlower}},
                                             inv::BatchQuery{"p-a", {inv::Kind::kFlower}}));
}

TEST_F(ApiStockFillingTest, ListsTenUsableLotsFirstExpiredFirst) {
  // Added from the latest to the earliest, so the order of the answer cannot come from the source.
  // The day is padded to two digits to keep the date text valid.
  for (int i = 12; i >= 1; --i) {
    filling_->lots.push_back(Lot("L" + std::to_string(i), "", "Amnesia Haze",
                                 "2026-04-" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                                 1000, 0, 0));
  }
  // These lots test the filter: one expires today, one is sold out and one has a blank charge,
  // though their days are earlier than those of the April lots. TOMORROW is the first usable lot
  // and must become the proposal; SOMEDAY has no readable day and does not make the ten.
  filling_->lots.push_back(Lot("TODAY", "", "Amnesia Haze", "2026-03-02", 1000, 0, 0));
  filling_->lots.push_back(Lot("EMPTY", "", "Amnesia Haze", "2026-03-04", 1000, 1000, 0));
  filling_->lots.push_back(Lot(" ", "", "Amnesia Haze", "2026-03-04", 1000, 0, 0));
  filling_->lots.push_back(Lot("TOMORROW", "", "Amnesia Haze", "2026-03-03", 2500, 0, 0));
  filling_->lots.push_back(Lot("SOMEDAY", "", "Amnesia Haze", "irgendwann", 1000, 0, 0));
  const fixtures::Served s = Call("GET", "/api/v1/filling/batches?pzn=11111111");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"("productName":"Amnesia Haze","proposal":{"batchNumber":)"
                                R"("TOMORROW","expiry":"2026-03-03","expiresAt":"2026-03-03",)"
                                R"("expiryState":"soon","onHandGrams":2.5},"batches":[)"));
  std::vector<std::string> listed;
  for (std::size_t at = s.body.find("\"batchNumber\":\""); at != std::string::npos;
       at = s.body.find("\"batchNumber\":\"", at + 1)) {
    const std::size_t from = at + 15;
    listed.push_back(s.body.substr(from, s.body.find('"', from) - from));
  }
  // TOMORROW is found twice, once as the proposal and once at the head of the list. That list
  // holds ten lots, so L1 to L9 fill the rest and L10 to L12 fall off.
  EXPECT_THAT(listed, ElementsAre("TOMORROW", "TOMORROW", "L1", "L2", "L3", "L4", "L5", "L6", "L7",
                                  "L8", "L9"));
}

// A request with the background header must not reach the shop. Without a local source it gets 503
// internal.unavailable, and with one it gets that source's own fault.
TEST_F(ApiStockFillingTest, BackgroundPollsReadOnlyTheLocalCaches) {
  const std::vector<std::pair<std::string, std::string>> background = {
      {"X-Kalvento-Background", "1"}};
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/filling/batches?pzn=11111111", std::nullopt, background)),
            "503 internal.unavailable");
  auto local = std::make_shared<ShopLots>();
  // The local source needs the catalogue so that the PZN resolves; only then does the request get
  // to the lots, where the prepared fault waits.
  local->catalog = filling_->catalog;
  local->fail = apperr::New("data.snapshot_cold");
  filling_->local = local;
  EXPECT_EQ(FaultOf(Call("GET", "/api/v1/filling/batches?pzn=11111111", std::nullopt, background)),
            "503 data.snapshot_cold");
  // Neither request read lots from the shop's source, which is the point of the whole test.
  EXPECT_TRUE(filling_->queries.empty());
}

}  // namespace
}  // namespace kalvento::httpapi::inventory
