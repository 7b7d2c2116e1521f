#include "internal/integrations/office/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/integrations/office/office_test_support.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/forwarding.h"
#include "internal/store/postgres/listener.h"
#include "internal/store/storetest/counting.h"
#include "internal/store/storetest/integration/stack.h"

namespace kalvento::integrations::office {
namespace {

using namespace officetest;  // NOLINT: the shared helpers of these tests

TEST(StoredOfficeRowTest, WritesEveryMemberInItsWordsAndReadsItBack) {
  orders::OfficeRow row = Row("A-1", orders::kStatusOnHoldDocFeedback);
  row.intake_fingerprint = "fp";
  row.delivery_method = "DHL";
  row.payment = orders::kPaymentUnknown;
  row.prescription = orders::kPrescriptionReceived;
  EXPECT_EQ(jsonx::Encode(StoredRowOf(row)).value(),
            R"({"orderNumber":"A-1","shopId":"id-A-1","intakeFingerprint":"fp",)"
            R"("status":"onhold_doc_feedback","payment":"","prescription":"received",)"
            R"("channel":"pickup","deliveryType":"PICKUP","deliveryMethod":"DHL",)"
            R"("createdAt":"2024-05-01T10:00:00Z","firstName":"Erika","lastName":"Muster",)"
            R"("value":42.5,"valueKnown":true,"delivery":"pickup","paymentAttribute":"paypal"})");
  auto back = OfficeRowOf(StoredRowOf(row));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(StoredRowOf(*back), StoredRowOf(row));

  orders::OfficeRow bare;
  bare.number = orders::ParseOrderNumber("B-2").value();
  bare.status = orders::kStatusConfirmed;
  EXPECT_EQ(jsonx::Encode(StoredRowOf(bare)).value(),
            R"({"orderNumber":"B-2","status":"confirmed","payment":"","prescription":"",)"
            R"("channel":"unknown","createdAt":"0001-01-01T00:00:00Z","valueKnown":false})");
}

TEST(StoredOfficeRowTest, ReadsUnknownWordsAsStatesWithoutWordButRefusesAnUnknownStatus) {
  StoredOfficeRow stored = StoredRowOf(Row("A-1"));
  stored.payment = "later";
  stored.prescription = "";
  stored.channel = "drone";
  auto row = OfficeRowOf(stored);
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ(row->payment, orders::kPaymentUnknown);
  EXPECT_EQ(row->prescription, orders::kPrescriptionUnknown);
  EXPECT_EQ(row->channel, orders::kChannelUnknown);

  stored.status = "New";
  EXPECT_EQ(CodeOf(OfficeRowOf(stored)), "order.status_unknown");
  stored.status = "new";
  stored.order_number = " ";
  EXPECT_EQ(CodeOf(OfficeRowOf(stored)), "validation.malformed");
}

TEST(DeliveryOptionsTest, MergeKeepsTheFirstOfEachUsableValueInByteOrder) {
  const std::vector<orders::DeliveryOption> first = {
      {"Express", "Schnell"}, {"DHL", "DHL"}, {"  ", "leer"}, {std::string(129, 'x'), "lang"}};
  const std::vector<orders::DeliveryOption> second = {{"express", "klein"}, {"DHL", "zweites"}};
  const std::vector<orders::DeliveryOption> merged = MergeObservedDeliveryOptions(first, second);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].value, "DHL");
  EXPECT_EQ(merged[0].label, "DHL");
  EXPECT_EQ(merged[1].value, "Express");
  EXPECT_EQ(merged[2].value, "express");
}

TEST(DeliveryOptionsTest, ObservesTheStoredListElseTheRowsDeliveries) {
  StoredOfficeSnapshot snapshot;
  orders::OfficeRow shipped = Row("A-1");
  shipped.delivery_method = "DHL";
  snapshot.rows = {StoredRowOf(shipped), StoredRowOf(Row("A-2"))};
  std::vector<orders::DeliveryOption> seen = ObservedDeliveryOptions(snapshot);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].value, "DHL");
  EXPECT_EQ(seen[1].value, "PICKUP");
  snapshot.delivery_options = std::vector<StoredDeliveryOption>{};
  EXPECT_TRUE(ObservedDeliveryOptions(snapshot).empty());
}

TEST_F(OfficeCacheTest, WithoutDocumentReadsAreColdAndWritersChangeNothing) {
  EXPECT_EQ(CodeOf(cache_->OfficeOrders(ctx_, Nord(), now_, {})), "data.snapshot_cold");
  EXPECT_EQ(CodeOf(cache_->OfficeSnapshotRows(ctx_, Nord(), now_)), "data.snapshot_cold");
  EXPECT_EQ(CodeOf(cache_->RoomDisplayRows(ctx_, Nord())), "data.snapshot_cold");
  auto times = cache_->OfficeFetchTimes(ctx_, Nord());
  ASSERT_TRUE(times) << times.error().Message();
  EXPECT_TRUE(times->empty());

  Observe(ShopOrder("A-1"));
  int reads = 0;
  auto refreshed = cache_->RefreshAssignedOrder(
      ctx_, Nord(), "A-1",
      [&](const ctx::Context&, const tenant::ID&, std::string_view) -> errs::Result<shop::Order> {
        ++reads;
        return ShopOrder("A-1");
      },
      0);
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(Stored());
}

TEST_F(OfficeCacheTest, ADocumentNeverReloadedIsReadButNeverPatched) {
  StoredOfficeSnapshot planted;
  planted.rows = {StoredRowOf(Row("A-1"))};
  PutSnapshot(planted);
  const std::string before = StoredPayload();

  EXPECT_EQ(Inbox(), std::vector<std::string>{"A-1"});
  auto times = cache_->OfficeFetchTimes(ctx_, Nord());
  ASSERT_TRUE(times) << times.error().Message();
  EXPECT_TRUE(times->empty());
  Observe(ShopOrder("A-2"));
  Observe(ShopOrder("A-1", "new", /*pending=*/true));
  auto refreshed = cache_->RefreshAssignedOrder(
      ctx_, Nord(), "A-1",
      [](const ctx::Context&, const tenant::ID&, std::string_view) -> errs::Result<shop::Order> {
        return ShopOrder("A-1", "canceled");
      },
      0);
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  EXPECT_EQ(StoredPayload(), before);
}

TEST_F(OfficeCacheTest, ReloadStoresEveryKnownRowAndTheInboxShowsOpenOnesFiltered) {
  orders::OfficeRow unknown = Row("X-13", orders::kStatusUnrecognised);
  orders::OfficeRow none = Row("X-0", orders::kStatusNone);
  orders::OfficeRow old = Row("A-3", orders::kStatusConfirmed);
  old.created_at = At("2024-04-01T10:00:00Z");
  upstream_->rows = {Row("A-1"),
                     unknown,
                     Row("A-2", orders::kStatusComplete),
                     old,
                     Row("A-4", orders::kStatusCanceled),
                     none};
  Reload();
  EXPECT_EQ(upstream_->invalidations, 1);

  // An order of a status the system does not know never reaches the
  // document, so the inbox stays readable.
  EXPECT_EQ(SnapshotNumbers(), (std::vector<std::string>{"A-1", "A-2", "A-3", "A-4"}));
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"A-1", "A-3"}));
  orders::OfficeFilter old_ones;
  old_ones.min_age_days = 20;
  auto aged = cache_->OfficeOrders(ctx_, Nord(), now_, old_ones);
  ASSERT_TRUE(aged) << aged.error().Message();
  EXPECT_EQ(Numbers(*aged), std::vector<std::string>{"A-3"});

  auto times = cache_->OfficeFetchTimes(ctx_, Nord());
  ASSERT_TRUE(times) << times.error().Message();
  EXPECT_EQ(*times, std::vector<clock::Instant>{now_});
  EXPECT_EQ(Stored()->delivery_options,
            (std::vector<StoredDeliveryOption>{{.value = "PICKUP", .label = "PICKUP"}}));
}

TEST_F(OfficeCacheTest, AStoredRowThatDoesNotConvertFailsEveryRead) {
  StoredOfficeSnapshot planted;
  planted.fetched_at = now_;
  planted.rows = {StoredRowOf(Row("A-1"))};
  planted.rows[0].status = "shipped";
  PutSnapshot(planted);
  EXPECT_EQ(CodeOf(cache_->OfficeOrders(ctx_, Nord(), now_, {})), "internal.error");
  EXPECT_EQ(CodeOf(cache_->RoomDisplayRows(ctx_, Nord())), "internal.error");
  auto rows = cache_->OfficeSnapshotRows(ctx_, Nord(), now_);
  ASSERT_FALSE(rows);
  EXPECT_EQ(apperr::From(rows.error())->cause().Message(),
            "office cache: invalid row: orders: \"shipped\" is not an order status");

  PutRaw(Nord(), Collection(), kOfficeDocumentID, R"({"rows":"many"})");
  rows = cache_->OfficeSnapshotRows(ctx_, Nord(), now_);
  ASSERT_FALSE(rows);
  EXPECT_EQ(CodeOf(rows.error()), "internal.error");
  EXPECT_TRUE(apperr::From(rows.error())->cause().Message().starts_with("office cache: decode: "));
}

TEST_F(OfficeCacheTest, RoomDisplayRowsAddOnlyUniqueMissingDisplayRows) {
  StoredOfficeSnapshot planted;
  planted.fetched_at = now_;
  planted.rows = {StoredRowOf(Row("A-1"))};
  planted.display_rows = {StoredRowOf(Row("A-1")), StoredRowOf(Row("D-2")), StoredRowOf(Row("D-3")),
                          StoredRowOf(Row("D-2"))};
  PutSnapshot(planted);
  auto rows = cache_->RoomDisplayRows(ctx_, Nord());
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(Numbers(*rows), (std::vector<std::string>{"A-1", "D-3"}));
  EXPECT_EQ(SnapshotNumbers(), std::vector<std::string>{"A-1"});
}

TEST_F(OfficeCacheTest, ObservationsMarkConfirmAddAndRemoveRows) {
  upstream_->rows = {Row("A-1"), Row("A-2")};
  Reload();

  // A pending mark keeps the values last read; one for an order not listed
  // adds nothing.
  Observe(ShopOrder("A-1", "inprocess", /*pending=*/true));
  Observe(ShopOrder("Z-9", "inprocess", /*pending=*/true));
  std::optional<StoredOfficeSnapshot> stored = Stored();
  ASSERT_EQ(stored->rows.size(), 2u);
  EXPECT_TRUE(stored->rows[0].status_pending);
  EXPECT_EQ(stored->rows[0].status, "new");

  // A second mark is refused and the first one stays.
  const std::string marked = StoredPayload();
  EXPECT_EQ(CodeOf(cache_->ObserveOrderChange(ctx_, Nord(), ShopOrder("A-1", "inprocess", true))),
            "resource.precondition_failed");
  EXPECT_EQ(StoredPayload(), marked);
  // A mark of a program that has ended is taken over by the change that
  // repeats it in this one.
  shop::Order repeated = ShopOrder("A-1", "inprocess", true);
  repeated.pending_writer = "this-run";
  Observe(repeated);
  stored = Stored();
  EXPECT_TRUE(stored->rows[0].status_pending);
  EXPECT_EQ(stored->rows[0].pending_writer, "this-run");
  EXPECT_EQ(CodeOf(cache_->ObserveOrderChange(ctx_, Nord(), repeated)),
            "resource.precondition_failed");

  // The confirmed change ends the mark and keeps the value the shop's copy
  // lacks; a confirmed order not listed is added; canceled leaves.
  Observe(ShopOrder("A-1", "inprocess"));
  Observe(ShopOrder("A-5", "confirmed"));
  Observe(ShopOrder("A-2", "canceled"));
  stored = Stored();
  ASSERT_EQ(stored->rows.size(), 2u);
  EXPECT_EQ(stored->rows[0].order_number, "A-1");
  EXPECT_EQ(stored->rows[0].status, "inprocess");
  EXPECT_FALSE(stored->rows[0].status_pending);
  EXPECT_TRUE(stored->rows[0].value_known);
  EXPECT_EQ(stored->rows[0].value, 42.5);
  EXPECT_EQ(stored->rows[0].payment_attribute, "paypal");
  EXPECT_EQ(stored->rows[1].order_number, "A-5");
  EXPECT_EQ(stored->fetched_at, now_);
}

TEST_F(OfficeCacheTest, ObservationsPatchDisplayRowsWithoutAddingAndRefuseMismatches) {
  StoredOfficeSnapshot planted;
  planted.fetched_at = now_;
  planted.rows = {StoredRowOf(Row("A-1"))};
  planted.display_rows = {StoredRowOf(Row("D-1"))};
  PutSnapshot(planted);

  Observe(ShopOrder("D-1", "inprocess"));
  Observe(ShopOrder("N-1", "confirmed"));
  std::optional<StoredOfficeSnapshot> stored = Stored();
  ASSERT_EQ(stored->display_rows.size(), 1u);
  EXPECT_EQ(stored->display_rows[0].status, "inprocess");
  EXPECT_EQ(stored->rows.size(), 3u);  // D-1 and N-1 were missing from the rows

  const std::string before = StoredPayload();
  shop::Order other = ShopOrder("A-1", "inprocess");
  other.id = "elsewhere";
  shop::Order unknown = ShopOrder("A-1", "shipped");
  shop::Order blank = ShopOrder(" ");
  EXPECT_EQ(CodeOf(cache_->ObserveOrderChange(ctx_, Nord(), other)), "order.source_mismatch");
  EXPECT_EQ(CodeOf(cache_->ObserveOrderChange(ctx_, Nord(), blank)), "validation.malformed");
  EXPECT_EQ(StoredPayload(), before);

  // A confirmed status the system does not know cannot be stored: the row
  // leaves rather than breaking every read.
  Observe(unknown);
  EXPECT_EQ(SnapshotNumbers(), (std::vector<std::string>{"D-1", "N-1"}));

  planted.rows = {StoredRowOf(Row("A-1")), StoredRowOf(Row("A-1"))};
  PutSnapshot(planted);
  EXPECT_EQ(CodeOf(cache_->ObserveOrderChange(ctx_, Nord(), ShopOrder("A-1", "inprocess"))),
            "order.source_mismatch");
}

TEST(EncodeOfficeTest, WritesWhatTheFieldTableWritesAndKeepsRowsByteForByte) {
  StoredOfficeRow odd = StoredRowOf(Row("A-2"));
  odd.last_name = "M\u00fcller <&> \"x\"";
  odd.status_pending = true;
  odd.pending_writer = "w";
  StoredOfficeSnapshot full{.fetched_at = At("2024-05-01T10:00:00.25Z"),
                            .rows = {StoredRowOf(Row("A-1")), odd},
                            .display_rows = {StoredRowOf(Row("D-1"))},
                            .delivery_options = std::vector<StoredDeliveryOption>{{"a", "b"}},
                            .delivery_source_digest = "digest"};
  StoredOfficeSnapshot bare{};
  StoredOfficeSnapshot one_row{.fetched_at = {},
                               .rows = {odd},
                               .display_rows = {},
                               .delivery_options = std::vector<StoredDeliveryOption>{},
                               .delivery_source_digest = {}};
  for (const StoredOfficeSnapshot* snapshot : {&full, &bare, &one_row}) {
    auto want = jsonx::Encode(*snapshot);
    ASSERT_TRUE(want);
    auto got = repository::office::EncodeOfficeLaidOut(*snapshot);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, *want);
    ASSERT_EQ(got->layout.rows.size(), snapshot->rows.size());
    for (std::size_t i = 0; i < snapshot->rows.size(); ++i) {
      const auto& span = got->layout.rows[i];
      EXPECT_EQ(got->text.substr(span.offset, span.size), *jsonx::Encode(snapshot->rows[i]));
    }
  }

  // A text encoded from the earlier one keeps the rows it is told to and
  // encodes the others: the same bytes as encoding it whole.
  auto earlier = repository::office::EncodeOfficeLaidOut(full);
  ASSERT_TRUE(earlier);
  StoredOfficeSnapshot next = full;
  next.rows = {full.rows[1], StoredRowOf(Row("A-3")), full.rows[0]};
  next.display_rows = {};
  const repository::office::KeptRows kept{.rows = {1, repository::office::kEncodeRow, 0},
                                          .display_rows = {}};
  const repository::office::EarlierText from{
      .text = earlier->text, .layout = &earlier->layout, .kept = &kept};
  auto patched = repository::office::EncodeOfficeLaidOut(next, &from);
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->text, *jsonx::Encode(next));
  // A layout of another text is not used.
  const repository::office::EarlierText stale{
      .text = earlier->text.substr(1), .layout = &earlier->layout, .kept = &kept};
  EXPECT_EQ(repository::office::EncodeOfficeLaidOut(next, &stale)->text, *jsonx::Encode(next));
}

TEST_F(OfficeCacheTest, StatusWritesStoreTheDocumentEncodedWhole) {
  StoredOfficeSnapshot planted;
  planted.fetched_at = now_;
  planted.rows = {StoredRowOf(Row("A-1")), StoredRowOf(Row("A-2")), StoredRowOf(Row("A-3"))};
  planted.display_rows = {StoredRowOf(Row("D-1")), StoredRowOf(Row("A-2"))};
  planted.delivery_options = std::vector<StoredDeliveryOption>{{"PICKUP", "Abholung"}};
  PutSnapshot(planted);

  shop::Order named = ShopOrder("A-3", "confirmed");
  named.customer.last_name = "M\u00fcller <&>";
  shop::Order marked = ShopOrder("A-1", "inprocess", true);
  marked.pending_writer = "run-1";
  const shop::Order changes[] = {
      marked,                         // a mark
      ShopOrder("A-1", "inprocess"),  // its confirmation
      ShopOrder("A-2", "confirmed", true),
      ShopOrder("A-2", "confirmed"),  // in the rows and the display rows
      named,                          // a value that is escaped
      ShopOrder("A-9", "confirmed"),  // an order added
      ShopOrder("A-1", "canceled"),   // an order leaving
      ShopOrder("D-1", "inprocess"),  // a display row, added to the rows
      ShopOrder("A-9", "confirmed"),  // the same status again
  };
  for (const shop::Order& change : changes) {
    SCOPED_TRACE(change.number + " " + change.status);
    Observe(change);
    std::optional<StoredOfficeSnapshot> stored = Stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(StoredPayload(), *jsonx::Encode(*stored));
  }
  EXPECT_EQ(SnapshotNumbers(), (std::vector<std::string>{"A-2", "A-3", "A-9", "D-1"}));
}

TEST_F(OfficeCacheTest, ReloadCarriesPendingMarksAsThePlatformAllows) {
  upstream_->rows = {Row("K-1"), Row("E-2"), Row("M-3"), Row("S-4")};
  Reload();
  for (const char* number : {"K-1", "E-2", "M-3", "S-4"}) {
    Observe(ShopOrder(number, "inprocess", /*pending=*/true));
  }
  // K-1 still shows the marked status, E-2 another one, M-3 is gone and
  // S-4 comes back under another shop id.
  orders::OfficeRow moved = Row("S-4");
  moved.shop_id = "id-new";
  moved.first_name = "Neu";
  upstream_->rows = {Row("K-1"), Row("E-2", orders::kStatusInProcess), moved, Row("N-5")};
  Reload();

  std::optional<StoredOfficeSnapshot> stored = Stored();
  ASSERT_EQ(stored->rows.size(), 5u);
  std::vector<std::pair<std::string, bool>> got;
  for (const StoredOfficeRow& row : stored->rows)
    got.emplace_back(row.order_number, row.status_pending);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"K-1", true}, {"E-2", false}, {"S-4", true}, {"N-5", false}, {"M-3", true}}));
  EXPECT_EQ(stored->rows[1].status, "inprocess");
  EXPECT_EQ(stored->rows[2].shop_id, "id-S-4");
  EXPECT_EQ(stored->rows[2].first_name, "Erika");
}

TEST_F(OfficeCacheTest, AChangedDeliverySourceDuringTheReloadLeavesTheDocument) {
  std::string digest = "one";
  options_.delivery_source = [&](const ctx::Context&,
                                 const tenant::ID&) -> errs::Result<std::string> { return digest; };
  Build();
  upstream_->rows = {Row("A-1")};
  Reload();
  const std::string before = StoredPayload();

  upstream_->rows = {Row("A-2")};
  upstream_->during_read = [&] { digest = "two"; };
  EXPECT_EQ(CodeOf(cache_->InvalidateOffice(ctx_, Nord())), "order.source_mismatch");
  EXPECT_EQ(StoredPayload(), before);

  upstream_->fail = errs::New("upstream down");
  EXPECT_EQ(cache_->InvalidateOffice(ctx_, Nord()).error().Message(), "upstream down");
  EXPECT_EQ(StoredPayload(), before);
}

TEST_F(OfficeCacheTest, DeliveryOptionsAccumulateWhileTheSourceStaysTheSame) {
  std::string digest = "one";
  options_.delivery_source = [&](const ctx::Context&,
                                 const tenant::ID&) -> errs::Result<std::string> { return digest; };
  Build();
  auto options = [&] {
    std::vector<std::string> out;
    auto got = cache_->DeliveryOptions(ctx_, Nord());
    EXPECT_TRUE(got) << got.error().Message();
    if (got) {
      for (const orders::DeliveryOption& o : *got) out.push_back(o.value);
    }
    return out;
  };
  EXPECT_TRUE(options().empty());

  orders::OfficeRow express = Row("A-1");
  express.delivery_method = "EXPRESS";
  upstream_->rows = {express};
  Reload();
  upstream_->rows = {Row("A-2")};
  Reload();
  EXPECT_EQ(options(), (std::vector<std::string>{"EXPRESS", "PICKUP"}));

  digest = "two";
  EXPECT_TRUE(options().empty());
  Reload();
  EXPECT_EQ(options(), std::vector<std::string>{"PICKUP"});
}

TEST_F(OfficeCacheTest, ReloadRunsInsideTheShopsOfficeRefreshWhenGiven) {
  int refreshes = 0;
  std::vector<std::string> published;
  options_.refresh_rooms =
      [&](const ctx::Context& c, const tenant::ID&,
          const shop::OfficeFetch& fetch) -> errs::Result<std::vector<orders::OfficeRow>> {
    ++refreshes;
    KV_ASSIGN_OR_RETURN(std::vector<orders::OfficeRow> rows, fetch(c));
    published = Numbers(rows);
    return rows;
  };
  Build();
  upstream_->rows = {Row("A-1")};
  Reload();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(published, std::vector<std::string>{"A-1"});
  EXPECT_EQ(Inbox(), std::vector<std::string>{"A-1"});
}

TEST_F(OfficeCacheTest, AReloadWaitingForTheLockEndsWithItsContext) {
  upstream_->rows = {Row("A-1")};
  ctx::Context blocked = ctx::Background();
  upstream_->during_read = [&] {
    upstream_->during_read = nullptr;
    auto [waiting, cancel] = ctx::WithCancel(ctx::Background());
    std::jthread other([&, waiting = waiting] {
      EXPECT_TRUE(errs::Is(cache_->InvalidateOffice(waiting, Nord()).error(), ctx::kCanceled));
    });
    cancel();
  };
  Reload();
  EXPECT_EQ(upstream_->reads, 1);
}

// The single-order refresh reads the order through this reader.
ShopOrderRead Serving(shop::Order order, int* reads = nullptr) {
  return [order = std::move(order), reads](const ctx::Context&, const tenant::ID&,
                                           std::string_view) -> errs::Result<shop::Order> {
    if (reads != nullptr) ++*reads;
    return order;
  };
}

TEST_F(OfficeCacheTest, RefreshAssignedOrderReplacesOneRowWithinTheWindow) {
  upstream_->rows = {Row("A-1"), Row("A-2"), Row("A-3")};
  Reload();

  shop::Order assigned = ShopOrder("A-1", "confirmed");
  assigned.customer.first_name = "Neu";
  ASSERT_TRUE(cache_->RefreshAssignedOrder(ctx_, Nord(), "A-1", Serving(assigned), 30));
  std::optional<StoredOfficeSnapshot> stored = Stored();
  EXPECT_EQ(SnapshotNumbers(), (std::vector<std::string>{"A-2", "A-3", "A-1"}));
  EXPECT_EQ(stored->rows[2].first_name, "Neu");
  EXPECT_EQ(stored->fetched_at, now_);

  // Created before the window's first day (2024-05-03): removed, not added.
  shop::Order old = ShopOrder("A-2");
  old.created_at = At("2024-05-02T23:59:59Z");
  ASSERT_TRUE(cache_->RefreshAssignedOrder(ctx_, Nord(), "A-2", Serving(old), 7));
  shop::Order undated = ShopOrder("A-3");
  undated.created_at = {};
  ASSERT_TRUE(cache_->RefreshAssignedOrder(ctx_, Nord(), "A-3", Serving(undated), 7));
  EXPECT_EQ(SnapshotNumbers(), std::vector<std::string>{"A-1"});
  ASSERT_TRUE(cache_->RefreshAssignedOrder(ctx_, Nord(), "A-3", Serving(undated), 0));
  ASSERT_TRUE(
      cache_->RefreshAssignedOrder(ctx_, Nord(), "A-1", Serving(ShopOrder("A-1", "complete")), 0));
  EXPECT_EQ(SnapshotNumbers(), std::vector<std::string>{"A-3"});
}

TEST_F(OfficeCacheTest, RefreshAssignedOrderLeavesPendingRowsAndRefusesWhatItCannotUse) {
  upstream_->rows = {Row("A-1")};
  Reload();
  Observe(ShopOrder("A-1", "inprocess", /*pending=*/true));
  const std::string marked = StoredPayload();
  int reads = 0;
  ASSERT_TRUE(
      cache_->RefreshAssignedOrder(ctx_, Nord(), "A-1", Serving(ShopOrder("A-1"), &reads), 0));
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(StoredPayload(), marked);

  EXPECT_EQ(CodeOf(cache_->RefreshAssignedOrder(ctx_, Nord(), "A-2", Serving(ShopOrder("A-3")), 0)),
            "order.source_mismatch");
  EXPECT_EQ(CodeOf(cache_->RefreshAssignedOrder(ctx_, Nord(), "A-2", nullptr, 0)),
            "internal.unavailable");
  EXPECT_EQ(CodeOf(cache_->RefreshAssignedOrder(ctx_, Nord(), "", Serving(ShopOrder("A-2")), 0)),
            "internal.unavailable");
  EXPECT_EQ(StoredPayload(), marked);
}

// The races: an observation committed between a writer's read and its
// write, run from its own thread so that it uses a transaction of its own.
TEST_F(OfficeCacheTest, AnObservationDuringAReloadsWriteKeepsItsPendingMark) {
  upstream_->rows = {Row("A-1"), Row("A-2")};
  Reload();
  bool observed = false;
  options_.before_write = [&](std::string_view step) {
    if (step != "replace" || observed) return;
    observed = true;
    std::jthread([&] {
      auto done = cache_->ObserveOrderChange(ctx_, Nord(), ShopOrder("A-1", "inprocess", true));
      EXPECT_TRUE(done) << done.error().Message();
    }).join();
  };
  Build();
  Reload();
  ASSERT_TRUE(observed);
  std::optional<StoredOfficeSnapshot> stored = Stored();
  ASSERT_EQ(stored->rows.size(), 2u);
  EXPECT_TRUE(stored->rows[0].status_pending);
}

TEST_F(OfficeCacheTest, AnObservationDuringASingleOrderRefreshMakesItConflict) {
  upstream_->rows = {Row("A-1"), Row("A-2")};
  Reload();
  options_.before_write = [&](std::string_view step) {
    if (step != "refresh") return;
    std::jthread([&] {
      auto done = cache_->ObserveOrderChange(ctx_, Nord(), ShopOrder("A-2", "inprocess", true));
      EXPECT_TRUE(done) << done.error().Message();
    }).join();
  };
  Build();
  auto refreshed = cache_->RefreshAssignedOrder(ctx_, Nord(), "A-1", Serving(ShopOrder("A-1")), 0);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(errs::Is(refreshed.error(), store::kErrVersionConflict))
      << refreshed.error().Message();
  std::optional<StoredOfficeSnapshot> stored = Stored();
  EXPECT_EQ(SnapshotNumbers(), (std::vector<std::string>{"A-1", "A-2"}));
  EXPECT_TRUE(stored->rows[1].status_pending);
}

// Two processes' store stacks on the test's database, announcing the read
// cache's collections, and the copies of the first with the database's
// announcements heard as the server hears them; a pharmacy of the test's
// own keeps other tests' writes (announced to every schema's listener) away
// from its copies.
class AnnouncedOfficeCacheTest : public OfficeCacheTest {
 protected:
  void SetUp() override {
    OfficeCacheTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    namespace readcache = repository::readcache;
    pharmacy_ = tenant::MustParse(name_);
    const std::vector<store::postgres::Option> announced = {
        store::postgres::WithAnnouncedCollections(readcache::CachedCollections())};
    auto here = store::storetest::integration::OpenStack(ctx_, URL(), cipher_, announced);
    ASSERT_TRUE(here) << here.error().Message();
    here_ = std::move(*here);
    auto there = store::storetest::integration::OpenStack(ctx_, URL(), cipher_, announced);
    ASSERT_TRUE(there) << there.error().Message();
    there_ = std::move(*there);
    copies_ = std::make_shared<readcache::Cache>(readcache::CachedCollections());
    readcache::Cache::Listen(copies_, *store::changefeed::FromStore(*here_->app));
    listener_ = std::make_unique<store::postgres::PlatformListener>(
        *here_->backend,
        store::postgres::PlatformEvents{.on_listening =
                                            [this] {
                                              copies_->Trust(true);
                                              std::lock_guard lock(mu_);
                                              listening_ = true;
                                              heard_.notify_all();
                                            },
                                        .on_change = {},
                                        .on_document =
                                            [this](const store::postgres::AnnouncedDocument& d) {
                                              copies_->Announced(d.tenant, d.collection);
                                              if (d.tenant != pharmacy_ ||
                                                  d.collection != kOfficeCacheCollection)
                                                return;
                                              std::lock_guard lock(mu_);
                                              ++announcements_;
                                              heard_.notify_all();
                                            },
                                        .on_lost = [this] { copies_->Trust(false); }});
    ASSERT_TRUE(HeardAnnouncements(0));
    counted_ = store::storetest::Counting::Over(here_->app);
  }
  void TearDown() override {
    if (listener_) listener_->Close();
    if (here_) errs::Discard(here_->app->Close());
    if (there_) errs::Discard(there_->app->Close());
    OfficeCacheTest::TearDown();
  }

  // Whether the listener hears at least count announcements of the
  // pharmacy's office document (and listens).
  bool HeardAnnouncements(int count) {
    std::unique_lock lock(mu_);
    return heard_.wait_for(lock, std::chrono::seconds(20),
                           [&] { return listening_ && announcements_ >= count; });
  }
  // The cache's options over the given store.
  OfficeCacheOptions Over(std::shared_ptr<store::Store> st) const {
    OfficeCacheOptions options = options_;
    options.store = std::move(st);
    return options;
  }
  // Over the counted store beneath the copies, as the runtime reads it.
  OfficeCacheOptions OverCopies() const {
    OfficeCacheOptions options = Over(repository::readcache::CachedStore::Over(counted_, copies_));
    options.copies = copies_.get();
    return options;
  }
  void ReloadWith(PersistentOfficeCache& cache, std::vector<orders::OfficeRow> rows) {
    upstream_->rows = std::move(rows);
    auto done = cache.InvalidateOffice(ctx_, pharmacy_);
    ASSERT_TRUE(done) << done.error().Message();
  }

  tenant::ID pharmacy_;
  std::optional<store::storetest::integration::Stack> here_;
  std::optional<store::storetest::integration::Stack> there_;
  std::shared_ptr<repository::readcache::Cache> copies_;
  std::unique_ptr<store::postgres::PlatformListener> listener_;
  std::shared_ptr<store::storetest::Counting> counted_;
  std::mutex mu_;
  std::condition_variable heard_;
  bool listening_ = false;
  int announcements_ = 0;
};

// Read over the store's copies (as the runtime reads it), the decoded
// document is served without a store call while it stays, and a write is
// seen by the next read here and, once announced, in another process.
TEST_F(AnnouncedOfficeCacheTest, OverTheStoresCopiesEveryWriteIsSeenHereAndOnceAnnouncedElsewhere) {
  using namespace std::chrono_literals;
  PersistentOfficeCache reader(OverCopies());
  const auto inbox = [&] {
    auto rows = reader.OfficeOrders(ctx_, pharmacy_, now_, orders::OfficeFilter{});
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows ? Numbers(*rows) : std::vector<std::string>{};
  };

  ReloadWith(reader, {Row("A-1")});
  ASSERT_TRUE(HeardAnnouncements(1));
  inbox();
  const std::int64_t before = counted_->calls();
  EXPECT_EQ(inbox(), std::vector<std::string>{"A-1"});
  EXPECT_EQ(counted_->calls(), before);

  // A write of this process beneath the copies: the change feed forgets.
  PersistentOfficeCache writer_here(Over(here_->app));
  ReloadWith(writer_here, {Row("A-2")});
  EXPECT_EQ(inbox(), std::vector<std::string>{"A-2"});

  // Another process's write: seen once announced.
  PersistentOfficeCache writer_there(Over(there_->app));
  ReloadWith(writer_there, {Row("A-3")});
  ASSERT_TRUE(HeardAnnouncements(3));
  EXPECT_EQ(inbox(), std::vector<std::string>{"A-3"});
}

// A status change through the cache over the store's copies: what the
// change wrote takes the place of the copies it made the store forget, its
// own announcements forget nothing, and the next inbox read asks the store
// nothing; another process's write is still seen once announced.
TEST_F(AnnouncedOfficeCacheTest, AStatusChangeKeepsWhatItWroteSoTheNextInboxReadsNothing) {
  PersistentOfficeCache cache(OverCopies());
  const auto statuses = [&] {
    auto rows = cache.SharedOfficeOrders(ctx_, pharmacy_);
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::string> out;
    if (rows) {
      for (const orders::OfficeRow& row : **rows) {
        out.push_back(row.number.String() + ":" + std::string(row.status.String()) +
                      (row.status_pending ? "*" : ""));
      }
    }
    return out;
  };

  ReloadWith(cache, {Row("A-1"), Row("A-2")});
  ASSERT_TRUE(HeardAnnouncements(1));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:new"}));

  // The status change as the shop's write-back reports it: the mark, then
  // the confirmed status; once both are announced, the inbox reads nothing.
  ASSERT_TRUE(cache.ObserveOrderChange(ctx_, pharmacy_, ShopOrder("A-2", "inprocess", true)));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:new*"}));
  ASSERT_TRUE(cache.ObserveOrderChange(ctx_, pharmacy_, ShopOrder("A-2", "inprocess")));
  ASSERT_TRUE(HeardAnnouncements(3));
  const std::int64_t before = counted_->calls();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:inprocess"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:inprocess"}));
  EXPECT_EQ(counted_->calls(), before);

  // Another process's status change: announced, it is read and seen.
  PersistentOfficeCache other(Over(there_->app));
  ASSERT_TRUE(other.ObserveOrderChange(ctx_, pharmacy_, ShopOrder("A-1", "confirmed")));
  ASSERT_TRUE(HeardAnnouncements(4));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:confirmed", "A-2:inprocess"}));
  EXPECT_GT(counted_->calls(), before);
}

// Over the same layer without the copies named, the cache keeps nothing
// with them: what a status change wrote is read from the store again (the
// cache named them reads nothing, as the test above shows).
TEST_F(AnnouncedOfficeCacheTest, ACacheNotNamedTheCopiesKeepsNothingWithThem) {
  OfficeCacheOptions options = OverCopies();
  options.copies = nullptr;
  PersistentOfficeCache unnamed(options);
  ReloadWith(unnamed, {Row("A-1")});
  ASSERT_TRUE(HeardAnnouncements(1));
  ASSERT_TRUE(unnamed.ObserveOrderChange(ctx_, pharmacy_, ShopOrder("A-1", "inprocess", true)));
  ASSERT_TRUE(HeardAnnouncements(2));
  const std::int64_t before = counted_->calls();
  auto rows = unnamed.SharedOfficeOrders(ctx_, pharmacy_);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(Numbers(**rows), std::vector<std::string>{"A-1"});
  EXPECT_GT(counted_->calls(), before);
}

// A layer that counts the reads of the office document and, once held,
// keeps the first of them waiting until a second one arrives or a while
// has passed: readers that should wait for the first read get their chance
// to read on their own instead. Held after the read, the first read has
// read the document and then waits to be released (or a while), so that a
// write can come between what it read and its answer.
class HeldOfficeReads final : public store::ForwardingStore {
 public:
  static std::shared_ptr<HeldOfficeReads> Over(std::shared_ptr<store::Store> inner) {
    store::Store& ref = *inner;
    return std::shared_ptr<HeldOfficeReads>(new HeldOfficeReads(std::move(inner), ref));
  }
  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return inner().Journal(); }

  void Hold() { held_ = true; }
  void HoldAfterRead() { late_ = true; }
  void WaitUntilRead() { read_.get_future().wait(); }
  void Release() { release_.set_value(); }
  int reads() const { return reads_; }

 private:
  class Reads final : public store::ForwardingDocuments {
   public:
    Reads(store::Documents& inner, HeldOfficeReads& owner)
        : ForwardingDocuments(inner), owner_(owner) {}
    errs::Result<store::Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const store::Collection& collection,
                                    std::string_view id) override {
      if (collection.String() == kOfficeCacheCollection && owner_.late_.exchange(false)) {
        ++owner_.reads_;
        auto read = ForwardingDocuments::Get(ctx, tenant, collection, id);
        owner_.read_.set_value();
        owner_.release_.get_future().wait_for(std::chrono::milliseconds(300));
        // As a store call that looks at its context before it answers.
        if (errs::Error ended = ctx.Err()) return errs::Fail(std::move(ended));
        return read;
      }
      if (collection.String() == kOfficeCacheCollection) {
        ++owner_.reads_;
        if (owner_.held_.exchange(false)) {
          owner_.holding_ = true;
          owner_.second_.get_future().wait_for(std::chrono::milliseconds(300));
          owner_.holding_ = false;
        } else if (owner_.holding_.exchange(false)) {
          owner_.second_.set_value();
        }
      }
      return ForwardingDocuments::Get(ctx, tenant, collection, id);
    }

   private:
    HeldOfficeReads& owner_;
  };

  HeldOfficeReads(std::shared_ptr<store::Store> owned, store::Store& inner)
      : ForwardingStore(std::move(owned), inner), documents_(inner.Documents(), *this) {}
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override {
    return std::unique_ptr<store::Store>(new HeldOfficeReads(nullptr, tx));
  }

  std::atomic<bool> held_{false};
  std::atomic<bool> holding_{false};
  std::atomic<int> reads_{0};
  std::promise<void> second_;
  std::atomic<bool> late_{false};
  std::promise<void> read_;
  std::promise<void> release_;
  Reads documents_;
};

// The cache over the read cache's copies of a store whose reads can be
// held, as the server keeps the office document.
class HeldOfficeCacheTest : public OfficeCacheTest {
 protected:
  std::shared_ptr<HeldOfficeReads> CacheOverHeldReads() {
    namespace readcache = repository::readcache;
    copies_ = std::make_shared<readcache::Cache>(readcache::CachedCollections());
    readcache::Cache::Listen(copies_, *store::changefeed::FromStore(*st_));
    copies_->Trust(true);
    auto held = HeldOfficeReads::Over(st_);
    options_.store = readcache::CachedStore::Over(held, copies_);
    options_.copies = copies_.get();
    cache_ = std::make_shared<PersistentOfficeCache>(options_);
    return held;
  }
  // As a write this cache did not make does: the next read goes to the
  // store.
  void ForgetCopies() { copies_->Forget(Nord(), kOfficeCacheCollection); }

  std::shared_ptr<repository::readcache::Cache> copies_;
};

TEST_F(HeldOfficeCacheTest, AStatusWriteIsSeenByTheNextReadAndReadersThatMissTogetherReadOnce) {
  auto held = CacheOverHeldReads();
  upstream_->rows = {Row("A-1"), Row("A-2"), Row("A-3")};
  Reload();
  const auto statuses = [&] {
    auto rows = cache_->SharedOfficeOrders(ctx_, Nord());
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::string> out;
    if (rows) {
      for (const orders::OfficeRow& row : **rows) {
        out.push_back(row.number.String() + ":" + std::string(row.status.String()) +
                      (row.status_pending ? "*" : ""));
      }
    }
    return out;
  };
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:new", "A-3:new"}));

  // The status write as the shop's write-back reports it: the mark, then
  // the confirmed status, each seen by the very next read.
  Observe(ShopOrder("A-2", "inprocess", /*pending=*/true));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:new*", "A-3:new"}));
  Observe(ShopOrder("A-2", "inprocess"));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:inprocess", "A-3:new"}));

  // A write that another cache made (as another process would) is seen as
  // well: what this one kept of its own write is not taken for it.
  PersistentOfficeCache other(options_);
  ASSERT_TRUE(other.ObserveOrderChange(ctx_, Nord(), ShopOrder("A-3", "confirmed")));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"A-1:new", "A-2:inprocess", "A-3:confirmed"}));

  // Readers that miss together after another process's write wait for one
  // read.
  Observe(ShopOrder("A-1", "confirmed"));
  ForgetCopies();
  const int before = held->reads();
  held->Hold();
  std::vector<std::future<std::vector<std::string>>> readers;
  for (int i = 0; i < 8; ++i) readers.push_back(std::async(std::launch::async, statuses));
  for (auto& reader : readers) {
    EXPECT_EQ(reader.get(),
              (std::vector<std::string>{"A-1:confirmed", "A-2:inprocess", "A-3:confirmed"}));
  }
  EXPECT_EQ(held->reads() - before, 1);

  // A reader that missed after a later write does not wait for a read
  // begun before that write: it reads for itself and sees the write.
  Observe(ShopOrder("A-3", "inprocess"));
  ForgetCopies();
  held->HoldAfterRead();
  auto earlier = std::async(std::launch::async, statuses);
  held->WaitUntilRead();
  ASSERT_TRUE(other.ObserveOrderChange(ctx_, Nord(), ShopOrder("A-2", "confirmed")));
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"A-1:confirmed", "A-2:confirmed", "A-3:inprocess"}));
  held->Release();
  EXPECT_EQ(earlier.get(),
            (std::vector<std::string>{"A-1:confirmed", "A-2:inprocess", "A-3:inprocess"}));
}

// The request that reads the document for the others may go away while it
// reads: those still waiting for it then read for themselves.
TEST_F(HeldOfficeCacheTest, ReadersWaitingForAReadWhoseRequestWentAwayReadForThemselves) {
  auto held = CacheOverHeldReads();
  upstream_->rows = {Row("A-1")};
  Reload();
  Observe(ShopOrder("A-1", "confirmed"));
  ForgetCopies();

  held->HoldAfterRead();
  auto [leaving, leave] = ctx::WithCancel(ctx_);
  auto first = std::async(std::launch::async,
                          [&, c = leaving] { return cache_->SharedOfficeOrders(c, Nord()); });
  held->WaitUntilRead();
  leave();
  // A waiter for the same read: it finds the read held and waits for it (the
  // held read lets go by itself a while later).
  auto waiter =
      std::async(std::launch::async, [&] { return cache_->SharedOfficeOrders(ctx_, Nord()); });
  EXPECT_FALSE(first.get());
  auto rows = waiter.get();
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ((*rows)->size(), 1u);
  EXPECT_EQ((*rows)->front().status, orders::kStatusConfirmed);
}

}  // namespace
}  // namespace kalvento::integrations::office
