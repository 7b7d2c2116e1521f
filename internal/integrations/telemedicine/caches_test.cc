// The prescription and catalogue caches against the test dashboard: cold
// reads, refreshes with and without a history window, the catalogue
// crawls, store failures that keep memory, drops, fetch times, and
// restarts over the same PostgreSQL store.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace caches_test {

using dashboardtest::Fixture;
namespace shoptest = shop::shoptest;

bool IsCold(const errs::Error& err) { return apperr::HasCode(err, "data.snapshot_cold"); }

std::string ViewPage(const std::vector<std::string>& rows) {
  std::string joined;
  for (const std::string& r : rows) joined += (joined.empty() ? "" : ",") + r;
  return R"({"error":false,"data":{"data":[)" + joined +
         R"(],"meta":{"pagination":{"pageCount":1}}}})";
}
std::string Row(std::string_view id, std::string_view status, std::string_view created,
                std::string_view name = "") {
  return R"({"id":")" + std::string(id) + R"(","status":")" + std::string(status) +
         R"(","createdAt":")" + std::string(created) + R"(","userName":")" + std::string(name) +
         R"("})";
}
std::string Product(std::string_view id) {
  return R"({"id":")" + std::string(id) + R"(","name":"P )" + std::string(id) + R"("})";
}

// Answers the prescription view by the status filter of each request, and
// the catalogue view by whether it asks for extracts.
void Serve(Fixture& f, std::map<std::string, std::vector<std::string>> by_status,
           std::vector<std::string> flowers = {}, std::vector<std::string> extracts = {}) {
  const std::string rx_path = f.ViewOf("prescriptions/prescriptions");
  const std::string cat_path = f.ViewOf("wawi/products");
  f.platform.SetHook([=](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (r.path == rx_path) {
      for (const auto& [status, rows] : by_status) {
        if (r.body.contains(R"("value":")" + status + R"(")")) {
          return shoptest::Override{.body = ViewPage(rows), .unhandled = true};
        }
      }
      return shoptest::Override{.body = ViewPage({}), .unhandled = true};
    }
    if (r.path == cat_path) {
      const bool extract = r.body.contains(R"("field":"is_extract")");
      return shoptest::Override{.body = ViewPage(extract ? extracts : flowers), .unhandled = true};
    }
    return std::nullopt;
  });
}

std::vector<std::string> Ids(const std::vector<rx::Prescription>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id + "/" + r.customer_name);
  return out;
}

// A snapshot store in memory that can be made to fail.
class FlakyStore final : public SnapshotStore {
 public:
  bool fail = false;
  std::optional<StoredPrescriptions> prescriptions;
  std::optional<StoredCatalogue> catalogue;

  errs::Result<void> DeleteCatalogue(const ctx::Context&, const tenant::ID&,
                                     const sourceid::Digest&) override {
    KV_TRY(Check());
    catalogue.reset();
    return {};
  }
  errs::Result<void> DeletePrescriptions(const ctx::Context&, const tenant::ID&,
                                         const sourceid::Digest&) override {
    KV_TRY(Check());
    prescriptions.reset();
    return {};
  }
  errs::Result<std::optional<StoredCatalogue>> LoadCatalogue(const ctx::Context&, const tenant::ID&,
                                                             const sourceid::Digest&) override {
    KV_TRY(Check());
    return catalogue;
  }
  errs::Result<std::optional<StoredPrescriptions>> LoadPrescriptions(
      const ctx::Context&, const tenant::ID&, const sourceid::Digest&) override {
    KV_TRY(Check());
    return prescriptions;
  }
  errs::Result<void> ReplaceCatalogue(const ctx::Context&, const tenant::ID&,
                                      const sourceid::Digest&,
                                      std::span<const rx::CatalogProduct> rows,
                                      clock::Instant at) override {
    KV_TRY(Check());
    catalogue = StoredCatalogue{.rows = {rows.begin(), rows.end()}, .fetched_at = at};
    return {};
  }
  errs::Result<void> ReplacePrescriptions(const ctx::Context&, const tenant::ID&,
                                          const sourceid::Digest&,
                                          std::span<const rx::Prescription> rows,
                                          clock::Instant at) override {
    KV_TRY(Check());
    prescriptions = StoredPrescriptions{.rows = {rows.begin(), rows.end()}, .fetched_at = at};
    return {};
  }

 private:
  errs::Result<void> Check() const {
    if (fail) return errs::Fail(errs::New("store down"));
    return {};
  }
};

TEST(PrescriptionWindowTest, CutOffIsMidnightUTCOfThePharmacysDate) {
  // 01:00 on 31 March in Berlin is still 30 March in UTC.
  const clock::Instant now = clock::ParseRFC3339("2024-03-31T01:00:00+02:00").value();
  const struct {
    const char* created;
    int days;
    bool inside;
  } cases[] = {
      {"2024-03-01T00:00:00Z", 30, true},
      {"2024-02-29T23:59:59Z", 30, false},
      {"2024-03-01T01:00:00+02:00", 30, false},
      {"not a time", 30, false},
      {"not a time", 0, true},
      {"2024-02-29T23:59:59Z", 0, true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(PrescriptionInsideWindow(tc.created, now, tc.days), tc.inside)
        << tc.created << " " << tc.days;
  }
}

TEST(CacheTest, ColdWithoutStoreAndNoDashboardOnReads) {
  Fixture f;
  auto list = f.adapter->ListPrescriptions(f.c, f.pharmacy, {});
  ASSERT_FALSE(list);
  EXPECT_TRUE(IsCold(list.error())) << list.error().Message();
  auto cat = f.adapter->ListInventoryProducts(f.c, f.pharmacy, {});
  ASSERT_FALSE(cat);
  EXPECT_TRUE(IsCold(cat.error()));
  EXPECT_TRUE(f.platform.RequestsTo(f.ViewOf("prescriptions/prescriptions")).empty());
  auto times = f.adapter->PrescriptionFetchTimes(f.c, f.pharmacy);
  ASSERT_TRUE(times);
  EXPECT_TRUE(times->empty());
  auto bad = f.adapter->PrescriptionFetchTimes(f.c, tenant::ID{});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errs::Is(bad.error(), kErrPharmacyRequired));
}

TEST(CacheTest, HistoryRefreshDedupesFiltersAndSortsNewestFirst) {
  Fixture f;
  f.adapter = f.Make([](VododediOptions& o) {
    o.prescription_history = [](const ctx::Context&, const tenant::ID&) -> errs::Result<int> {
      return 30;
    };
  });
  Serve(f,
        {{"new",
          {Row("1", "new", "2026-09-20T10:00:00Z", "from new"),
           Row("2", "new", "2026-09-19T10:00:00Z")}},
         {"confirmed",
          {Row("1", "confirmed", "2026-09-20T10:00:00Z", "from confirmed"),
           Row("3", "confirmed", "2026-09-20T10:00:00Z")}},
         {"complete", {Row("4", "complete", "2026-08-01T10:00:00Z"), Row("5", "complete", "")}}});
  ASSERT_TRUE(f.adapter->RefreshPrescriptions(f.c, f.pharmacy));
  auto inbox = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_TRUE(inbox) << inbox.error().Message();
  EXPECT_EQ(Ids(inbox->rows), (std::vector<std::string>{"1/from new", "3/", "2/"}));
  // With a history window the prescription list keeps the new ones.
  auto fresh = f.adapter->ListPrescriptions(f.c, f.pharmacy, {});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(Ids(fresh->rows), (std::vector<std::string>{"1/from new", "2/"}));
  auto times = f.adapter->PrescriptionFetchTimes(f.c, f.pharmacy);
  ASSERT_TRUE(times);
  ASSERT_EQ(times->size(), 1u);
}

TEST(CacheTest, WithoutHistoryOnlyNewIsCrawledAndNothingIsDropped) {
  Fixture f;
  Serve(f, {{"new", {Row("1", "new", "garbage"), Row("1", "new", "2020-01-01T00:00:00Z")}},
            {"confirmed", {Row("9", "confirmed", "2026-09-20T10:00:00Z")}}});
  ASSERT_TRUE(f.adapter->RefreshPrescriptions(f.c, f.pharmacy));
  auto list = f.adapter->ListPrescriptions(f.c, f.pharmacy, {});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->rows.size(), 2u);
}

TEST(CacheTest, CatalogueCrawlsFlowersThenExtracts) {
  Fixture f;
  Serve(f, {}, {Product("a"), Product("b")}, {Product("b")});
  ASSERT_TRUE(f.adapter->RefreshCatalogue(f.c, f.pharmacy));
  auto page = f.adapter->ListInventoryProducts(f.c, f.pharmacy, {.page = 1, .page_size = 2});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->page_count, 2);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0].category, "flower");
  auto second = f.adapter->ListInventoryProducts(f.c, f.pharmacy, {.page = 2, .page_size = 2});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->rows.size(), 1u);
  EXPECT_EQ(second->rows[0].id, "b");
  EXPECT_EQ(second->rows[0].category, "extract");
  EXPECT_EQ(second->fetched_at, clock::Instant(std::chrono::seconds(f.now_seconds.load())));
  const auto requests = f.platform.RequestsTo(f.ViewOf("wawi/products"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].body.contains(R"({"field":"is_extract","operator":"=","value":1})"))
      << requests[1].body;
}

TEST(CacheTest, AFailingStoreKeepsMemory) {
  Fixture f;
  auto store = std::make_shared<FlakyStore>();
  f.adapter = f.Make([&](VododediOptions& o) { o.snapshots = store; });
  Serve(f, {{"new", {Row("1", "new", "2026-09-20T10:00:00Z")}}});
  ASSERT_TRUE(f.adapter->RefreshPrescriptions(f.c, f.pharmacy));
  const auto before = f.adapter->PrescriptionFetchTimes(f.c, f.pharmacy).value();

  store->fail = true;
  f.Advance(std::chrono::seconds(60));
  Serve(f, {{"new", {Row("2", "new", "2026-09-20T10:00:00Z")}}});
  auto refreshed = f.adapter->RefreshPrescriptions(f.c, f.pharmacy);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(apperr::HasCode(refreshed.error(), "internal.error")) << refreshed.error().Message();
  auto dropped = f.adapter->InvalidateOrders(f.c, f.pharmacy);
  ASSERT_FALSE(dropped);
  auto list = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(Ids(list->rows), std::vector<std::string>{"1/"});
  EXPECT_EQ(f.Pharmacy().caches.PrescriptionsFetchedAt(), before.front());

  store->fail = false;
  ASSERT_TRUE(f.adapter->InvalidateOrders(f.c, f.pharmacy));
  auto cold = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_FALSE(cold);
  EXPECT_TRUE(IsCold(cold.error()));
}

TEST(CacheTest, ReconfigureEmptiesMemory) {
  Fixture f;
  Serve(f, {{"new", {Row("1", "new", "2026-09-20T10:00:00Z")}}});
  ASSERT_TRUE(f.adapter->RefreshPrescriptions(f.c, f.pharmacy));
  f.creds->SetPassword("another");
  auto cold = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_FALSE(cold);
  EXPECT_TRUE(IsCold(cold.error()));
}

// Restarts: a second adapter over the same PostgreSQL store.
class CacheRestartTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    store_ = std::make_shared<integrations::foreignsnapshots::ForeignSnapshotStore>(
        std::make_shared<repository::foreigncache::Repository>(
            repository::foreigncache::New(*st_)));
  }
  std::shared_ptr<Vododedi> Over(Fixture& f) {
    return f.Make([&](VododediOptions& o) { o.snapshots = store_; });
  }
  std::shared_ptr<integrations::foreignsnapshots::ForeignSnapshotStore> store_;
};

TEST_F(CacheRestartTest, FirstReadAfterRestartComesFromTheStore) {
  Fixture f;
  f.adapter = Over(f);
  auto cold = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_FALSE(cold);
  EXPECT_TRUE(IsCold(cold.error())) << cold.error().Message();

  Serve(
      f,
      {{"new", {Row("1", "new", "2026-09-20T10:00:00Z"), Row("2", "new", "2026-09-21T10:00:00Z")}}},
      {Product("a")}, {Product("x")});
  ASSERT_TRUE(f.adapter->RefreshPrescriptions(f.c, f.pharmacy));
  ASSERT_TRUE(f.adapter->RefreshCatalogue(f.c, f.pharmacy));
  const std::size_t crawled = f.platform.RequestsTo(f.ViewOf("prescriptions/prescriptions")).size();

  f.adapter = Over(f);
  f.Advance(std::chrono::seconds(3600));
  auto read = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(Ids(read->rows), (std::vector<std::string>{"2/", "1/"}));
  auto cat = f.adapter->ListInventoryProducts(f.c, f.pharmacy, {});
  ASSERT_TRUE(cat) << cat.error().Message();
  ASSERT_EQ(cat->rows.size(), 2u);
  EXPECT_EQ(cat->rows[1].category, "extract");
  EXPECT_EQ(f.platform.RequestsTo(f.ViewOf("prescriptions/prescriptions")).size(), crawled);
  auto times = f.adapter->CatalogueFetchTimes(f.c, f.pharmacy);
  ASSERT_TRUE(times);
  ASSERT_EQ(times->size(), 1u);
  EXPECT_EQ(times->front(), cat->fetched_at);

  // Another account does not see these snapshots.
  f.creds->SetPassword("another");
  auto other = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_FALSE(other);
  EXPECT_TRUE(IsCold(other.error()));
  f.creds->SetPassword(std::string(shoptest::kDashboardPassword));

  // A drop reaches the store: the next adapter is cold as well.
  ASSERT_TRUE(f.adapter->InvalidateCatalogue(f.c, f.pharmacy));
  f.adapter = Over(f);
  auto dropped = f.adapter->ListInventoryProducts(f.c, f.pharmacy, {});
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(IsCold(dropped.error()));
  EXPECT_TRUE(f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {}));
}

}  // namespace caches_test
}  // namespace kalvento::integrations::telemedicine
