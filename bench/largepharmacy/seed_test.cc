#include "bench/largepharmacy/seed.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bench/largepharmacy/seed_settings.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/integrations/foreignsnapshots/payloads.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/office/cache.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::bench::largepharmacy {
namespace {

namespace fs = integrations::foreignsnapshots;

class LargePharmacySeedTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  const tenant::ID pharmacy_ = tenant::MustParse("kleine-apotheke");
  const clock::Instant now_ = clock::Now();

  static constexpr Sizes kSmall{.days = 20,
                                .orders_per_day = 10,
                                .products = 6,
                                .staff = 3,
                                .stations = 3,
                                .protocols = 40,
                                .batches = 4,
                                .office_days = 20};

  Seeded SeedSmall(const Sizes& sizes = kSmall) {
    auto seeded = Seed(ctx_, st_,
                       SeedOptions{.tenant = pharmacy_,
                                   .sizes = sizes,
                                   .now = now_,
                                   .release_key = "release-key-of-the-small-pharmacy-0123456789",
                                   .writers = 3});
    EXPECT_TRUE(seeded) << seeded.error().Message();
    return seeded ? *seeded : Seeded{};
  }

  integrations::office::PersistentOfficeCache Office() {
    return integrations::office::PersistentOfficeCache(
        integrations::office::OfficeCacheOptions{.store = st_,
                                                 .upstream = nullptr,
                                                 .invalidate = nullptr,
                                                 .now = [this] { return now_; },
                                                 .zone = date::locate_zone("Europe/Berlin"),
                                                 .refresh_rooms = {},
                                                 .delivery_source = {},
                                                 .before_write = {}});
  }
};

// The print log holds entries of the document types the printing service
// records, and each weighed order's patient label is kept as its label date.
TEST_F(LargePharmacySeedTest, PrintLogUsesTheRecordedDocumentTypesAndKeepsLabelDates) {
  const Seeded seeded = SeedSmall();
  ASSERT_EQ(seeded.protocols, 40);
  repository::printing::Repository log(*st_);
  auto page = log.List(ctx_, pharmacy_, {.limit = 500});
  ASSERT_TRUE(page) << page.error().Message();
  std::set<std::string> types;
  for (const auto& e : page->entries) types.insert(e.attempt.doc_type);
  EXPECT_EQ(types, (std::set<std::string>{"label", "shipping-label"}));
  EXPECT_EQ(static_cast<std::int64_t>(page->entries.size()), seeded.print_entries);
  // Order 0 is the first weighed one (the weighings spread over the days).
  auto label_date = log.OriginalLabelDate(ctx_, pharmacy_, OrderNumber(0));
  ASSERT_TRUE(label_date) << label_date.error().Message();
  EXPECT_FALSE(clock::IsZero(*label_date));
  // The journal ends with a weighing protocol, whose bytes the benchmarks
  // append as the bare floor of a weighing.
  auto head = st_->Journal().Head(ctx_, pharmacy_);
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_TRUE(head->ref.starts_with("B-")) << head->ref;
}

// Orders older than two weeks are done, as in a pharmacy that has sold for
// years; the recent ones are spread over the working states.
TEST_F(LargePharmacySeedTest, OldOrdersAreDoneAndRecentOnesAtWork) {
  const Seeded seeded = SeedSmall();
  EXPECT_EQ(seeded.orders, 200);
  ASSERT_EQ(seeded.office_rows, 200);
  integrations::office::PersistentOfficeCache office = Office();
  auto rows = office.OfficeSnapshotRows(ctx_, pharmacy_, now_);
  ASSERT_TRUE(rows) << rows.error().Message();
  int old = 0, old_done = 0, recent = 0, recent_open = 0;
  for (const auto& row : *rows) {
    ASSERT_TRUE(row.status.IsKnown()) << row.number.String();
    const bool done = row.status.IsTerminal() || row.status.IsFulfilled();
    if (now_ - row.created_at > std::chrono::hours(24 * 16)) {
      ++old;
      old_done += done ? 1 : 0;
    } else if (now_ - row.created_at < std::chrono::hours(24 * 13)) {
      ++recent;
      recent_open += done ? 0 : 1;
    }
  }
  ASSERT_GT(old, 20);
  EXPECT_GE(old_done * 100, old * 90);
  ASSERT_GT(recent, 20);
  EXPECT_GE(recent_open * 100, recent * 50);
}

// The order and the customer the benchmarks search for are listed by the
// inbox, even where the middle of the stored window is long done (sixty
// days, so its middle is a month old).
TEST_F(LargePharmacySeedTest, NamedOrderAndCustomerAreListedByTheInbox) {
  Sizes sizes = kSmall;
  sizes.days = sizes.office_days = 60;
  sizes.orders_per_day = 5;
  const Seeded seeded = SeedSmall(sizes);
  integrations::office::PersistentOfficeCache office = Office();
  auto inbox = office.OfficeOrders(ctx_, pharmacy_, now_, {});
  ASSERT_TRUE(inbox) << inbox.error().Message();
  EXPECT_EQ(static_cast<std::int64_t>(inbox->size()), seeded.inbox_rows);
  EXPECT_LT(seeded.inbox_rows, seeded.office_rows);
  bool order = false, customer = false;
  for (const auto& row : *inbox) {
    order = order || row.number.String() == seeded.some_order;
    customer = customer || row.last_name == seeded.some_last_name;
  }
  EXPECT_TRUE(order) << seeded.some_order;
  EXPECT_TRUE(customer) << seeded.some_last_name;
}

TEST_F(LargePharmacySeedTest, EveryProductHasStoredLotsWithReadableExpiry) {
  const Seeded seeded = SeedSmall();
  const fs::ForeignSnapshotStore snapshots(
      std::make_shared<repository::foreigncache::Repository>(*st_));
  const date::time_zone* zone = date::locate_zone("Europe/Berlin");
  std::int64_t lots = 0;
  for (std::int64_t i = 0; i < 6; ++i) {
    auto identity = LotsIdentity(i);
    ASSERT_TRUE(identity) << identity.error().Message();
    auto stored = snapshots.Load(ctx_, pharmacy_, fs::Key::kFillingLots, *identity);
    ASSERT_TRUE(stored) << stored.error().Message();
    ASSERT_TRUE(stored->has_value()) << ProductKey(i);
    auto decoded = fs::DecodeForeignPayload<fs::FillingProductSnapshot>(fs::Key::kFillingLots,
                                                                        (*stored)->payload);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    ASSERT_TRUE(decoded->rows.has_value());
    ASSERT_FALSE(decoded->rows->empty());
    for (const auto& row : *decoded->rows) {
      EXPECT_EQ(row.value.slug, ProductKey(i));
      EXPECT_TRUE(domain::inventory::ParseExpiry(row.value.expiry, zone)) << row.value.expiry;
      EXPECT_GE(row.value.Left().Float64(), 0);
      ++lots;
    }
  }
  EXPECT_EQ(lots, seeded.lots);
}

// The interval the data refresh reads back is the one set, whether the
// pharmacy had a settings document or not, and the rest of a stored one is
// kept; an interval out of range changes nothing.
TEST_F(LargePharmacySeedTest, TheDataRefreshIntervalIsTheOneTheRefreshReads) {
  using std::chrono::minutes;
  repository::settings::Repository settings(*st_);
  const tenant::ID fresh = tenant::MustParse("ohne-einstellungen");
  ASSERT_TRUE(SetDataRefreshInterval(ctx_, *st_, fresh, 60));
  auto read = settings.DataRefreshInterval(ctx_, fresh);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, minutes(60));

  auto created = repository::settings::NewDocument(
      R"({"watermark":{"enabled":true,"text":"Muster"},"dataRefresh":{"intervalMinutes":15}})");
  ASSERT_TRUE(created);
  ASSERT_TRUE(settings.Save(ctx_, pharmacy_, *created));
  ASSERT_TRUE(SetDataRefreshInterval(ctx_, *st_, pharmacy_, 60));
  read = settings.DataRefreshInterval(ctx_, pharmacy_);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, minutes(60));
  auto stored = settings.Load(ctx_, pharmacy_);
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_NE(stored->JSON().find(R"("watermark":{"enabled":true,"text":"Muster"})"),
            std::string::npos)
      << stored->JSON();

  for (const int refused : {4, 61}) {
    auto set = SetDataRefreshInterval(ctx_, *st_, pharmacy_, refused);
    ASSERT_FALSE(set) << refused;
    EXPECT_TRUE(apperr::HasCode(set.error(), "validation.failed")) << set.error().Message();
  }
  read = settings.DataRefreshInterval(ctx_, pharmacy_);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, minutes(60));
}

}  // namespace
}  // namespace kalvento::bench::largepharmacy
