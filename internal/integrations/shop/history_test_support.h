/*
 * Builds a range history over a simulated shop and lets tests steer and watch both of its ends.
 * HistoryFixture is used in a fixed order: Shop creates the simulator and the counting source
 * around it, Build passes that source, the memory store and the test clock to a new history, and
 * Read asks it for rows. Stored and Plant go straight to the store's text, past the history.
 * CountingRange guards its settings with a mutex because tests change them while another thread
 * reads.
 */
#pragma once

// Shared by the range history's tests: the simulated shop behind a range
// source that counts and may rewrite or hold its reads, a memory history
// store, the pharmacy's zone and a test clock.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/analytics/rollup.h"
#include "internal/integrations/shop/history.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/shoptest/history_store.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::shop::historytest {

using Span = std::pair<clock::Instant, clock::Instant>;

// Passes range reads to the simulated shop, recording every span asked; a
// test may rewrite the rows read, add rows or hold the read at a gate.
class CountingRange final : public RangeSource {
 public:
  explicit CountingRange(std::shared_ptr<RangeSource> inner) : inner_(std::move(inner)) {}

  // The span is recorded before the gate and the inner read, so a held or failed read counts as
  // asked. The gate is copied and then run without mu_; run under the lock, it would block Spans
  // and set_gate in the thread that is meant to release it.
  errs::Result<std::vector<Order>> OrdersInRange(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 clock::Instant from, clock::Instant to) override {
    std::function<void()> gate;
    {
      sync::MutexLock lock(mu_);
      spans_.emplace_back(from, to);
      gate = gate_;
    }
    if (gate) gate();
    KV_ASSIGN_OR_RETURN(std::vector<Order> rows, inner_->OrdersInRange(c, pharmacy, from, to));
    // The rewrite and the extra rows are looked up after the gate, so what a test sets during the
    // hold applies to this read. The rewrite runs under mu_ and must not call back into this
    // object. Extra rows go in last, neither rewritten nor checked against the span.
    sync::MutexLock lock(mu_);
    if (rewrite_) {
      for (Order& row : rows) rewrite_(row);
    }
    rows.insert(rows.end(), extra_.begin(), extra_.end());
    return rows;
  }

  // Returns a copy, since a reference would be used after the lock is gone.
  std::vector<Span> Spans() const {
    sync::MutexLock lock(mu_);
    return spans_;
  }
  void set_rewrite(std::function<void(Order&)> f) {
    sync::MutexLock lock(mu_);
    rewrite_ = std::move(f);
  }
  void set_extra(std::vector<Order> rows) {
    sync::MutexLock lock(mu_);
    extra_ = std::move(rows);
  }
  void set_gate(std::function<void()> gate) {
    sync::MutexLock lock(mu_);
    gate_ = std::move(gate);
  }

 private:
  std::shared_ptr<RangeSource> inner_;
  mutable sync::Mutex mu_;
  std::vector<Span> spans_ KV_GUARDED_BY(mu_);
  std::function<void(Order&)> rewrite_ KV_GUARDED_BY(mu_);
  std::vector<Order> extra_ KV_GUARDED_BY(mu_);
  std::function<void()> gate_ KV_GUARDED_BY(mu_);
};

// Day rollups in memory.
class MemoryRollups final : public domain::analytics::DayRollupStore {
 public:
  errs::Result<std::pair<bool, domain::analytics::DayRollup>> DayRollupOf(
      const ctx::Context&, const tenant::ID&, const domain::analytics::DayKey& day) override {
    // A day without a rollup is answered with false and a default rollup, not an error. One map
    // serves whichever pharmacy is asked for.
    auto it = saved.find(day);
    if (it == saved.end()) return std::pair{false, domain::analytics::DayRollup{}};
    return std::pair{true, it->second};
  }
  errs::Result<void> SaveDayRollup(const ctx::Context&, const tenant::ID&,
                                   const domain::analytics::DayRollup& rollup) override {
    saved[rollup.day] = rollup;
    return {};
  }
  std::map<domain::analytics::DayKey, domain::analytics::DayRollup> saved;
};

inline const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// Midnight of the day in Berlin.
inline clock::Instant Midnight(int year, int month, int day) {
  // Midnight(2026, 3, 8) is 2026-03-07T23:00:00Z, but Midnight(2026, 3, 30), after the change to
  // summer time, is 2026-03-29T22:00:00Z.
  return clock::FromCivil({.year = year, .month = month, .day = day}, Berlin()).value();
}
inline clock::Instant At(std::string_view rfc3339) { return clock::ParseRFC3339(rfc3339).value(); }

// An order as the platform holds it: named, quantified and priced lines
// unless told otherwise, and a customer that the history must never keep.
inline Order Row(std::string number, clock::Instant created, bool priced = true) {
  Order o;
  // Built before the next line moves number away.
  o.id = "id-" + number;
  o.number = std::move(number);
  o.created_at = created;
  o.status = "complete";
  o.payment = "paid";
  o.delivery_type = "PICKUP";
  o.pharmacy_id = 7;
  o.customer = {.first_name = "Erika", .last_name = "Muster", .city = "Köln"};
  o.lines = {{.name = "Blüte A",
              .slug = "bluete-a",
              .kind = domain::inventory::Kind::kFlower,
              .amount = Num::Of(5),
              .price_per_gram = priced ? Num::Of(9.5) : Num{}}};
  return o;
}

inline std::vector<std::string> Numbers(const std::vector<Order>& rows) {
  std::vector<std::string> out;
  for (const Order& row : rows) out.push_back(row.number);
  return out;
}

// A history over the simulated shop holding the orders, on a test clock
// starting at start.
class HistoryFixture : public ::testing::Test {
 protected:
  explicit HistoryFixture(clock::Instant start = At("2026-03-10T10:00:00Z")) : clock_(start) {}

  // Returns void, as ASSERT_TRUE requires of the function it stands in; the same holds for Build.
  void Shop(std::vector<Order> orders) {
    State state;
    state.orders = std::move(orders);
    auto sim = NewSimulator(pharmacy_, state, clock_.Func());
    ASSERT_TRUE(sim) << sim.error().Message();
    simulator_ = std::shared_ptr<Simulator>(std::move(*sim));
    source_ = std::make_shared<CountingRange>(simulator_);
  }
  // Overwrites source, store, clock and zone and keeps the other options given. A second call
  // makes a new history on the same store, so rows saved earlier are still there.
  void Build(HistoryOptions extra = {}) {
    extra.source = source_;
    extra.store = store_;
    extra.now = clock_.Func();
    extra.location = Berlin();
    auto made = NewRangeHistory(std::move(extra));
    ASSERT_TRUE(made) << made.error().Message();
    history_ = std::move(*made);
  }
  // For reads that should succeed: a failure is recorded and yields no rows, so the test runs on.
  // Tests that expect an error call history_ directly.
  std::vector<Order> Read(clock::Instant from, clock::Instant to) {
    auto rows = history_->OrdersInRange(c_, pharmacy_, from, to);
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows ? *rows : std::vector<Order>{};
  }
  HistorySnapshot Stored() {
    auto text = store_->Text(pharmacy_);
    EXPECT_TRUE(text);
    auto snapshot = DecodeHistory(text.value_or(""));
    EXPECT_TRUE(snapshot) << snapshot.error().Message();
    return snapshot.value_or(HistorySnapshot{});
  }
  void Plant(const HistorySnapshot& snapshot) {
    store_->Plant(pharmacy_, EncodeHistory(snapshot).value());
  }
  RangeRows Continue() { return history_->ContinueRange(c_, pharmacy_); }

  const ctx::Context c_ = ctx::Background();
  const tenant::ID pharmacy_ = tenant::Parse("apotheke-sued").value();
  partnertest::TestClock clock_;
  std::shared_ptr<Simulator> simulator_;
  std::shared_ptr<CountingRange> source_;
  std::shared_ptr<shoptest::MemoryHistoryStore> store_ =
      std::make_shared<shoptest::MemoryHistoryStore>();
  // Declared last and so destroyed first, while the clock it took its time function from still
  // exists.
  std::shared_ptr<RangeHistory> history_;
};

}  // namespace kalvento::integrations::shop::historytest
