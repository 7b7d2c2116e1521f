/*
 * Lets a test build a DashboardFilling whose time, list, refresh and lots it controls. The source
 * gets closures that point back into the fakes, so a change made through Set, Advance or
 * FailRefresh shows on the next call without building the source again. Each fake guards its state
 * with its own mutex, so a test can change it while other threads read.
 */
#pragma once

// What the tests of the filling sources share: a clock the test moves, the
// dashboard's inventory list as the test sets it, a lot source that answers
// scripted lots per product, records every read and can run a hook before it
// answers, and a fixture base that holds the three.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/model.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/filling/sources.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::filling::filling_testing {

using apperr::testing::CodeOf;

inline const tenant::ID kNord = tenant::MustParse("nord");

inline constexpr clock::Instant kStart = clock::Instant{std::chrono::seconds{1786784400}};

// Time moves only through Advance, which makes ages in a test exact.
class ManualClock {
 public:
  clock::NowFunc Func() {
    return [this] { return Now(); };
  }
  clock::Instant Now() const {
    sync::MutexLock lock(mu_);
    return now_;
  }
  void Advance(std::chrono::nanoseconds d) {
    sync::MutexLock lock(mu_);
    now_ += d;
  }

 private:
  mutable sync::Mutex mu_;
  clock::Instant now_ KV_GUARDED_BY(mu_) = kStart;
};

// Id and partner product id are the same, so a test can script list and lots with one id.
inline domain::prescriptions::CatalogProduct DashboardRow(std::string id,
                                                          std::string category = "flower") {
  domain::prescriptions::CatalogProduct row;
  row.id = id;
  row.partner_product_id = id;
  row.slug = "slug-" + id;
  row.name = "Sorte " + id;
  row.category = std::move(category);
  return row;
}

// The dashboard adapter's inventory list and its refresh.
class DashboardList {
 public:
  InventoryPages Pages() {
    // Ignores the requested page and reports a page count of 1, so the whole list arrives in one
    // read however many rows were set. The fetch time stays kStart, even after a refresh or a move
    // of the clock.
    return [this](const ctx::Context&, const tenant::ID&, const domain::prescriptions::PageRequest&)
               -> errs::Result<domain::prescriptions::CatalogPage> {
      sync::MutexLock lock(mu_);
      return domain::prescriptions::CatalogPage{
          .fetched_at = kStart, .rows = rows_, .page_count = 1};
    };
  }
  CatalogueRefreshFunc Refresh() {
    return [this](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
      sync::MutexLock lock(mu_);
      // Counted before the failure is looked at, so failed attempts are included.
      ++refreshes_;
      if (refresh_failure_) return errs::Fail(refresh_failure_);
      return {};
    };
  }
  void Set(std::vector<domain::prescriptions::CatalogProduct> rows) {
    sync::MutexLock lock(mu_);
    rows_ = std::move(rows);
  }
  // The failure stays until it is replaced; an empty error lets refreshes succeed again.
  void FailRefresh(errs::Error err) {
    sync::MutexLock lock(mu_);
    refresh_failure_ = std::move(err);
  }
  int refreshes() const {
    sync::MutexLock lock(mu_);
    return refreshes_;
  }

 private:
  mutable sync::Mutex mu_;
  std::vector<domain::prescriptions::CatalogProduct> rows_ KV_GUARDED_BY(mu_);
  int refreshes_ KV_GUARDED_BY(mu_) = 0;
  errs::Error refresh_failure_ KV_GUARDED_BY(mu_);
};

// The amount is in milligrams, so 5000 makes a lot of 5 g. Expiry and price (450 cents per gram)
// are the same for every lot built here, which leaves charge and amount to tell lots apart.
inline shop::Lot LotOf(std::string charge, std::int64_t milligrams) {
  return shop::Lot{.charge = std::move(charge),
                   .expiry = "2027-01-31",
                   .remaining = domain::inventory::Grams(milligrams),
                   .remaining_known = true,
                   .ek_price_per_gram = domain::inventory::PricePerGram(450)};
}

// Lots by product id; a product without scripted lots has none.
class ScriptedLots final : public shop::LotSource {
 public:
  // Records the read, runs the hook, checks the context and only then looks up the answer. A hook
  // can therefore cancel the read it interrupts or change the lots that read returns.
  errs::Result<std::vector<shop::Lot>> Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                            std::string_view product_id,
                                            domain::inventory::Kind kind) override {
    std::function<void(std::string_view)> hook;
    {
      sync::MutexLock lock(mu_);
      // The record includes the kind, but lots and failures are looked up by id alone, so a flower
      // and an extract with the same id share one script.
      reads_.push_back(FillingStockKey(kind, product_id));
      // Copied out so it can run unlocked: a hook that calls Set or Fail would otherwise wait for
      // the mutex its own thread holds.
      hook = before_answer_;
    }
    if (hook) hook(product_id);
    if (c.Done()) return errs::Fail(c.Err());
    (void)pharmacy;
    sync::MutexLock lock(mu_);
    auto failing = failures_.find(std::string(product_id));
    // A scripted failure wins over scripted lots, which stay in place and are answered again after
    // Heal.
    if (failing != failures_.end()) return errs::Fail(failing->second);
    return lots_[std::string(product_id)];
  }

  void Set(std::string product_id, std::vector<shop::Lot> lots) {
    sync::MutexLock lock(mu_);
    lots_[std::move(product_id)] = std::move(lots);
  }
  void Fail(std::string product_id, errs::Error err) {
    sync::MutexLock lock(mu_);
    failures_[std::move(product_id)] = std::move(err);
  }
  void Heal(const std::string& product_id) {
    sync::MutexLock lock(mu_);
    failures_.erase(product_id);
  }
  // Runs on the reading thread, outside the fake's lock, before the answer.
  void BeforeAnswer(std::function<void(std::string_view)> hook) {
    sync::MutexLock lock(mu_);
    before_answer_ = std::move(hook);
  }
  std::vector<std::string> Reads() const {
    sync::MutexLock lock(mu_);
    return reads_;
  }
  void ClearReads() {
    sync::MutexLock lock(mu_);
    reads_.clear();
  }

 private:
  mutable sync::Mutex mu_;
  std::map<std::string, std::vector<shop::Lot>> lots_ KV_GUARDED_BY(mu_);
  std::map<std::string, errs::Error> failures_ KV_GUARDED_BY(mu_);
  std::vector<std::string> reads_ KV_GUARDED_BY(mu_);
  std::function<void(std::string_view)> before_answer_ KV_GUARDED_BY(mu_);
};

// A live dashboard source over the list and lots.
inline std::shared_ptr<DashboardFilling> LiveFilling(DashboardList& list,
                                                     std::shared_ptr<ScriptedLots> lots,
                                                     ManualClock& clock) {
  // The closures hold bare pointers to the list and the clock, which must outlive the source; the
  // lots are shared.
  return std::make_shared<DashboardFilling>(DashboardFillingOptions{
      .catalogue = list.Pages(), .refresh = list.Refresh(), .lots = lots, .now = clock.Func()});
}

// The fakes of one test and the live source over them; fixtures derive from
// it beside their test base.
class FillingFakes {
 protected:
  // Every call builds a new source over the same fakes, so scripts and recorded reads carry over
  // from one source to the next.
  std::shared_ptr<DashboardFilling> Live() { return LiveFilling(list_, lots_, clock_); }

  ManualClock clock_;
  DashboardList list_;
  std::shared_ptr<ScriptedLots> lots_ = std::make_shared<ScriptedLots>();
};

inline domain::inventory::BatchQuery Query(std::string id,
                                           std::vector<domain::inventory::Kind> kinds = {
                                               domain::inventory::Kind::kFlower}) {
  return {.product_id = std::move(id), .kinds = std::move(kinds)};
}

}  // namespace kalvento::integrations::filling::filling_testing
