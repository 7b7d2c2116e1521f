/*
 * Builds the fixtures for tests that run a PersistentOfficeCache between a real document store and
 * a faked upstream. Row and ShopOrder describe the same order as the office and the shop see it,
 * so a test can load one and observe the other. OfficeCacheTest wires a FakeOffice and the store
 * into the cache through Build, then drives the cache with Reload and Observe. Results are read on
 * two sides: Inbox and SnapshotNumbers ask the cache, while Stored and StoredPayload go to the
 * store directly.
 */
#pragma once

// Shared by the office cache's and the office display's tests (and the
// composition root's tests over them): office rows and shop orders made up
// in a line, an upstream office reader held in memory, the cache over the
// application's store on PostgreSQL, and the stored document read back.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/fault_test_support.h"
#include "internal/domain/orders/order_error.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/shop/order.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::office::officetest {

namespace orders = domain::orders;

using domain::orders::faulttest::At;
using domain::orders::faulttest::CodeOf;
using domain::orders::faulttest::Nord;

// An open, paid pickup order with its prescription, and a known value.
inline orders::OfficeRow Row(std::string_view number, orders::Status status = orders::kStatusNew) {
  // The number must be one ParseOrderNumber accepts. The shop id is derived from it, so "1001"
  // gives "id-1001", the same id ShopOrder gives its order.
  orders::OfficeRow row;
  row.number = orders::ParseOrderNumber(number).value();
  row.shop_id = "id-" + std::string(number);
  row.status = status;
  row.payment = orders::kPaymentPaid;
  row.prescription = orders::kPrescriptionOk;
  row.channel = orders::kChannelPickup;
  row.delivery_type = "PICKUP";
  row.created_at = At("2024-05-01T10:00:00Z");
  row.first_name = "Erika";
  row.last_name = "Muster";
  row.value = 42.5;
  row.value_known = true;
  row.delivery = "pickup";
  row.payment_attribute = "paypal";
  return row;
}

// The shop's copy of the same order under the status word.
inline shop::Order ShopOrder(std::string_view number, std::string status = "new",
                             bool pending = false) {
  // Status, payment and prescription are plain words here, where Row has the domain's constants. A
  // test that changes one side has to change the other for the two to describe one order.
  shop::Order o;
  o.number = std::string(number);
  o.id = "id-" + o.number;
  o.status = std::move(status);
  o.status_pending = pending;
  o.payment = "paid";
  o.prescription = "ok";
  o.delivery_type = "PICKUP";
  o.created_at = At("2024-05-01T10:00:00Z");
  o.customer.first_name = "Erika";
  o.customer.last_name = "Muster";
  return o;
}

// Keeps the order of the rows, so one comparison checks both which orders came back and how they
// were sorted.
inline std::vector<std::string> Numbers(const std::vector<orders::OfficeRow>& rows) {
  std::vector<std::string> out;
  for (const orders::OfficeRow& row : rows) out.push_back(row.number.String());
  return out;
}

// An office reader held in memory: its rows are every office row, and it
// counts its reads and invalidations.
class FakeOffice : public orders::OfficeReader,
                   public orders::OfficeSnapshotReader,
                   public orders::OfficeRefresher {
 public:
  // The filter is ignored: both read methods end in OfficeSnapshotRows and share its counter, hook
  // and failure.
  errs::Result<std::vector<orders::OfficeRow>> OfficeOrders(const ctx::Context& c,
                                                            const tenant::ID& pharmacy,
                                                            clock::Instant now,
                                                            const orders::OfficeFilter&) override {
    return OfficeSnapshotRows(c, pharmacy, now);
  }
  errs::Result<std::vector<orders::OfficeRow>> OfficeSnapshotRows(const ctx::Context&,
                                                                  const tenant::ID&,
                                                                  clock::Instant) override {
    // Counted before the failure check, so a failed read counts too. The hook runs before fail and
    // rows are looked at, which lets a test change either in the middle of a read and have this
    // same read return it.
    ++reads;
    if (during_read) during_read();
    if (fail) return errs::Fail(fail);
    return rows;
  }
  // Only counts the call; rows stay as the test set them.
  errs::Result<void> InvalidateOffice(const ctx::Context&, const tenant::ID&) override {
    ++invalidations;
    return {};
  }

  std::vector<orders::OfficeRow> rows{};
  errs::Error fail{};
  std::function<void()> during_read{};
  int reads = 0;
  int invalidations = 0;
};

class OfficeCacheTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // The base set-up may skip or fail, and a return there does not stop this method. Without the
    // check the cache would be built over a store that was not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    upstream_ = std::make_shared<FakeOffice>();
    Build();
  }

  // A new cache over the store and the upstream with the options as they
  // stand.
  void Build() {
    options_.store = st_;
    // Filled only when empty, so a test can put its own reader into options_.upstream, together
    // with the matching upstream_snapshot, and call Build again. The fields outside this branch
    // are overwritten on every Build.
    if (!options_.upstream) {
      options_.upstream = upstream_;
      // A plain pointer without ownership; upstream_ keeps the object alive.
      options_.upstream_snapshot = upstream_.get();
    }
    options_.invalidate = upstream_;
    // Reads now_ at each call, so a test moves the cache's time by assigning now_, without a new
    // Build.
    options_.now = [this] { return now_; };
    options_.zone = clock::UTC();
    // Only the cache is replaced. The store stays, so the new cache meets the documents an earlier
    // one left there.
    cache_ = std::make_shared<PersistentOfficeCache>(options_);
  }

  void Reload() {
    auto done = cache_->InvalidateOffice(ctx_, Nord());
    ASSERT_TRUE(done) << done.error().Message();
  }
  void Observe(const shop::Order& order) {
    auto done = cache_->ObserveOrderChange(ctx_, Nord(), order);
    ASSERT_TRUE(done) << done.error().Message();
  }

  // The stored document, or none.
  std::optional<StoredOfficeSnapshot> Stored() {
    auto record = st_->Documents().Get(ctx_, Nord(), Collection(), kOfficeDocumentID);
    if (!record) {
      // A missing document is a normal answer; any other error fails the test as well as giving
      // none.
      EXPECT_TRUE(errs::Is(record.error(), store::kErrNotFound)) << record.error().Message();
      return std::nullopt;
    }
    StoredOfficeSnapshot snapshot;
    auto decoded = jsonx::Decode(record->payload, snapshot);
    EXPECT_TRUE(decoded) << decoded.error().Message();
    return snapshot;
  }
  std::string StoredPayload() {
    auto record = st_->Documents().Get(ctx_, Nord(), Collection(), kOfficeDocumentID);
    // An error comes back in angle brackets, so a failed comparison shows the reason in place of
    // the payload.
    return record ? record->payload : "<" + record.error().Message() + ">";
  }
  // Writes past the cache, to set up a document the cache has not produced itself.
  void PutSnapshot(const StoredOfficeSnapshot& snapshot) {
    PutRaw(Nord(), Collection(), kOfficeDocumentID, jsonx::Encode(snapshot).value());
  }
  static const store::Collection& Collection() {
    static const store::Collection c = store::ParseCollection(kOfficeCacheCollection).value();
    return c;
  }

  std::vector<std::string> Inbox() {
    auto rows = cache_->OfficeOrders(ctx_, Nord(), now_, orders::OfficeFilter{});
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows ? Numbers(*rows) : std::vector<std::string>{};
  }
  std::vector<std::string> SnapshotNumbers() {
    auto rows = cache_->OfficeSnapshotRows(ctx_, Nord(), now_);
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows ? Numbers(*rows) : std::vector<std::string>{};
  }

  // Orders from Row, created on 1 May at 10:00, are 8 days and 22 hours old at this time.
  clock::Instant now_ = At("2024-05-10T08:00:00.123456Z");
  std::shared_ptr<FakeOffice> upstream_;
  OfficeCacheOptions options_;
  std::shared_ptr<PersistentOfficeCache> cache_;
};

}  // namespace kalvento::integrations::office::officetest
