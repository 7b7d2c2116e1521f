#pragma once

// Shared by the partner client's tests: a test clock both sides read, a
// platform with a small shop, and a client for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/apperr/apperr.h"
#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/shoptest/snapshot_store.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::shop::partnertest {

// A clock that moves only when told to; safe to read from any thread.
class TestClock {
 public:
  explicit TestClock(clock::Instant start)
      : ns_(std::make_shared<std::atomic<std::int64_t>>(start.time_since_epoch().count())) {}
  clock::Instant Now() const { return clock::Instant(std::chrono::nanoseconds(ns_->load())); }
  void Advance(std::chrono::nanoseconds d) { ns_->fetch_add(d.count()); }
  clock::NowFunc Func() const {
    return [ns = ns_] { return clock::Instant(std::chrono::nanoseconds(ns->load())); };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> ns_;
};

inline clock::Instant Start() { return *clock::ParseRFC3339("2026-02-02T09:00:00Z"); }

inline Order PlatformOrder(std::string number, std::string status) {
  Order o;
  o.number = std::move(number);
  o.status = std::move(status);
  o.pharmacy_id = 7;
  o.created_at = Start() - std::chrono::hours(2);
  o.customer = {.first_name = "Erika", .last_name = "Muster", .city = "Köln"};
  o.lines = {{.name = "Blüte A",
              .slug = "bluete-a",
              .kind = domain::inventory::Kind::kFlower,
              .amount = Num::Of(10),
              .price_per_gram = Num::Of(9.5)}};
  return o;
}

inline shoptest::PlatformOptions SmallShop(const TestClock& clock) {
  shoptest::PlatformOptions o;
  o.clock = clock.Func();
  o.state.orders = {PlatformOrder("A-100", "confirmed"), PlatformOrder("A-101", "inprocess"),
                    PlatformOrder("A/102 ü", "pickupready")};
  o.state.products = {{.id = "p1",
                       .name = "Blüte A",
                       .kind = domain::inventory::Kind::kFlower,
                       .online = true,
                       .vk_price_per_gram = domain::inventory::PricePerGram(950)},
                      {.id = "p2", .name = "Extrakt B", .kind = domain::inventory::Kind::kExtract}};
  return o;
}

inline std::shared_ptr<Partner> ClientFor(PartnerOptions options) {
  auto p = NewPartner(std::move(options));
  EXPECT_TRUE(p) << p.error().Message();
  return p ? *p : nullptr;
}

// A platform with the small shop on a test clock, and clients for it.
class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : clock_(Start()), platform_(SmallShop(clock_)) {}

  std::shared_ptr<Partner> Client(RehearsingFunc rehearsing = nullptr) {
    PartnerOptions o = platform_.ClientOptions();
    o.rehearsing = std::move(rehearsing);
    return ClientFor(std::move(o));
  }
  // Replaces every answer by the override, or only its body.
  void AnswerWith(shoptest::Override o) {
    platform_.SetHook(
        [o](const shoptest::Logged&) { return std::optional<shoptest::Override>(o); });
  }
  void AnswerWith(std::string body) { AnswerWith(shoptest::Override{.body = std::move(body)}); }

  TestClock clock_;
  shoptest::Platform platform_;
  tenant::ID owner_ = shoptest::PlatformOptions{}.pharmacy;
};

// A platform holding the given orders, and a client with a memory snapshot
// store whose pacing moves the test clock instead of sleeping.
class OrdersPlatformTest : public ::testing::Test {
 protected:
  OrdersPlatformTest() : clock_(Start()) {}

  void Open(std::vector<Order> orders) {
    shoptest::PlatformOptions o;
    o.clock = clock_.Func();
    o.state.orders = std::move(orders);
    platform_ = std::make_unique<shoptest::Platform>(std::move(o));
    store_ = std::make_shared<shoptest::MemorySnapshotStore>();
    PartnerOptions po = platform_->ClientOptions();
    po.snapshots = store_;
    po.pace = [clock = clock_](const ctx::Context&,
                               std::chrono::nanoseconds d) mutable -> errs::Result<void> {
      clock.Advance(d);
      return {};
    };
    partner_ = ClientFor(std::move(po));
  }
  OrderRefreshBudget Budget() const {
    return OrderRefreshBudget(partner_->pace(), partner_->refresh_clock(), &partner_->rate());
  }
  // The numbers of the single-order reads the platform saw, in order.
  std::vector<std::string> DetailReads() const {
    const std::string prefix = std::string(shoptest::kPrefix) + "/orders/";
    std::vector<std::string> out;
    for (const shoptest::Logged& r : platform_->Requests()) {
      if (r.method == "GET" && r.path.starts_with(prefix))
        out.push_back(r.path.substr(prefix.size()));
    }
    return out;
  }
  // The platform's orders as a status listing reads them: without lines.
  static OrderListings ListingsOf(const std::vector<Order>& orders) {
    OrderListings out;
    for (Order row : orders) {
      row.lines.clear();
      out[domain::orders::ClassifyStatus(row.status).code()].push_back(std::move(row));
    }
    return out;
  }
  // n orders of the status numbered prefix-00, prefix-01, ...
  static std::vector<Order> Orders(std::string_view prefix, int n, std::string_view status) {
    std::vector<Order> out;
    for (int i = 0; i < n; ++i) {
      std::string number(prefix);
      number += i < 10 ? "-0" : "-";
      number += std::to_string(i);
      out.push_back(PlatformOrder(std::move(number), std::string(status)));
    }
    return out;
  }

  const ctx::Context c_ = ctx::Background();
  TestClock clock_;
  std::unique_ptr<shoptest::Platform> platform_;
  std::shared_ptr<shoptest::MemorySnapshotStore> store_;
  std::shared_ptr<Partner> partner_;
  tenant::ID owner_ = shoptest::PlatformOptions{}.pharmacy;
};

inline bool HasCode(const errs::Result<void>& r, apperr::Code code) {
  return !r && apperr::HasCode(r.error(), code);
}
template <class T>
bool HasCode(const errs::Result<T>& r, apperr::Code code) {
  return !r && apperr::HasCode(r.error(), code);
}

}  // namespace kalvento::integrations::shop::partnertest
