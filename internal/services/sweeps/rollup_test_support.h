#pragma once

// What the tests of the rollup fillers share: the filler over the stored day
// rollups of the test's own schema, a shop whose orders the test sets, and
// the leases of a store stack, so that a second stack's leases stand for
// another process.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "internal/domain/analytics/filler.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/store/lease/leases.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::sweeps::rolluptest {

namespace an = domain::analytics;

// The pharmacy's clock stands still at this instant (10:00 in Berlin).
inline const clock::Instant kFillerNow = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();
inline const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }
inline an::DayKey Day(std::string_view text) { return an::ParseDayKey(text).value(); }

// The shop: its orders, or a refusal for one pharmacy; every range read and
// history continuation counted.
class Shop final : public an::OrderRangeSource, public an::ContinuingOrderRange {
 public:
  errs::Result<std::vector<an::Order>> OrdersInRange(const ctx::Context&, const tenant::ID& t,
                                                     clock::Instant from,
                                                     clock::Instant to) override {
    ++reads;
    last_to = to;
    if (t == refused) return errs::Fail(errs::New("shop unreachable"));
    std::vector<an::Order> out;
    for (const an::Order& o : orders) {
      if (o.created_at >= from && o.created_at < to) out.push_back(o);
    }
    return out;
  }
  an::RangeBatch ContinueRange(const ctx::Context&, const tenant::ID&) override {
    ++continued;
    return {};
  }

  // Set before the code under test runs.
  std::vector<an::Order> orders;
  tenant::ID refused{};
  std::atomic<int> reads{0};
  std::atomic<int> continued{0};
  std::atomic<clock::Instant> last_to{};
};

// Holds a pharmacy's "day-rollup-warm" lease in a task of its own until
// released.
class LeaseHolder {
 public:
  LeaseHolder(std::shared_ptr<const store::lease::Leases> leases, tenant::ID tenant)
      : task_([this, leases = std::move(leases), tenant = std::move(tenant)] {
          const store::lease::RunOutcome run =
              leases->RunExclusive(ctx::Background(), tenant, "day-rollup-warm",
                                   [this](const ctx::Context&) -> errs::Result<void> {
                                     held_.set_value();
                                     release_.get_future().wait();
                                     return {};
                                   });
          if (!run.ran) held_.set_value();
        }) {
    held_future_.wait();
  }
  ~LeaseHolder() { Release(); }
  void Release() {
    if (!released_.exchange(true)) release_.set_value();
    if (task_.joinable()) task_.join();
  }

 private:
  std::promise<void> held_;
  std::future<void> held_future_ = held_.get_future();
  std::promise<void> release_;
  std::atomic<bool> released_{false};
  std::jthread task_;
};

class RollupStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rollups_ = std::make_shared<repository::analytics::Rollups>(*st_);
    filler_ = FillerOver(shop_, shop_.get());
  }

  // The filler over source; batches continue through continuing, which
  // points into source's object.
  std::shared_ptr<an::Filler> FillerOver(std::shared_ptr<an::OrderRangeSource> source,
                                         an::ContinuingOrderRange* continuing = nullptr) {
    return std::make_shared<an::Filler>(an::FillerOptions{.store = rollups_,
                                                          .source = std::move(source),
                                                          .continuing = continuing,
                                                          .now = [] { return kFillerNow; },
                                                          .loc = Berlin(),
                                                          .today_window = {},
                                                          .timeout = {}});
  }

  std::shared_ptr<const store::lease::Leases> LeasesOf(
      store::storetest::integration::Stack& stack) {
    return std::make_shared<const store::lease::Leases>(store::lease::New(
        store::lease::NewStoreRecords(*stack.housekeeping), std::chrono::minutes(30), clock::Now,
        [] { return store::sealing::MintLeaseID(); }));
  }

  // The leases of another process on the same schema.
  std::shared_ptr<const store::lease::Leases> OtherLeases() {
    auto other = OpenOther();
    EXPECT_TRUE(other) << other.error().Message();
    return other ? LeasesOf(*other) : nullptr;
  }

  bool Stored(const tenant::ID& t, std::string_view day) {
    auto found = rollups_->DayRollupOf(ctx_, t, Day(day));
    EXPECT_TRUE(found) << found.error().Message();
    return found && found->first;
  }

  std::shared_ptr<Shop> shop_ = std::make_shared<Shop>();
  std::shared_ptr<repository::analytics::Rollups> rollups_;
  std::shared_ptr<an::Filler> filler_;
};

}  // namespace kalvento::sweeps::rolluptest
