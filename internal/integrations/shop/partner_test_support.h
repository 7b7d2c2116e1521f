#pragma once

// Shared by the partner integration's tests: a test clock both sides read, a
// platform with a small shop, and a client for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_office.h"
#include "internal/integrations/shop/partner_refresh.h"
#include "internal/integrations/shop/partner_source.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/shoptest/snapshot_store.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/singleflight/singleflight_test_support.h"

namespace kalvento::integrations::shop {
// How many callers hold the running refresh pass or continuation.
struct PartnerProbe {
  static long RefreshHolders(const PartnerRefresh& refresh, const tenant::ID& pharmacy) {
    return singleflight::internal::GroupProbe::Holders(refresh.refresh_, pharmacy.String());
  }
  // One status listing of a pass, without a history window.
  static errs::Result<std::size_t> CrawlStatus(const PartnerRefresh& refresh,
                                               domain::orders::Status status,
                                               OrderRefreshBudget& budget, bool* truncated) {
    KV_ASSIGN_OR_RETURN(
        PartnerRefresh::StatusListing listing,
        refresh.CrawlStatus(ctx::Background(), status, OrderHistoryWindow{}, budget, false));
    *truncated = listing.truncated;
    return listing.rows.size();
  }
};
}  // namespace kalvento::integrations::shop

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

inline std::shared_ptr<PartnerClient> ClientFor(PartnerOptions options) {
  auto p = NewPartnerClient(std::move(options));
  EXPECT_TRUE(p) << p.error().Message();
  return p ? std::move(*p) : nullptr;
}

// The whole integration over the options: the client, the cache and the
// parts over them; every part null when the options are refused.
inline PartnerParts PartsFor(PartnerOptions options) {
  auto p = NewPartner(std::move(options));
  EXPECT_TRUE(p) << p.error().Message();
  return p ? std::move(*p) : PartnerParts{};
}

// The surfaces' sources over the parts, the order source and the ports it
// serves, without the office, the catalogue or postage.
inline SurfaceSources OrderSourcesOf(const PartnerParts& parts, clock::NowFunc now) {
  return {.orders = parts.orders, .parts = PortsOf(parts), .now = std::move(now)};
}

// A platform with the small shop on a test clock, and clients for it.
class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : clock_(Start()), platform_(SmallShop(clock_)) {}

  std::shared_ptr<PartnerClient> Client(RehearsingFunc rehearsing = nullptr) {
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

  void Open(std::vector<Order> orders, std::int64_t rate_limit = 100) {
    shoptest::PlatformOptions o;
    o.clock = clock_.Func();
    o.state.orders = std::move(orders);
    o.rate_limit = rate_limit;
    platform_ = std::make_unique<shoptest::Platform>(std::move(o));
    store_ = std::make_shared<shoptest::MemorySnapshotStore>();
    PartnerOptions po = platform_->ClientOptions();
    po.snapshots = store_;
    po.pace = [clock = clock_](const ctx::Context&,
                               std::chrono::nanoseconds d) mutable -> errs::Result<void> {
      clock.Advance(d);
      return {};
    };
    partner_ = PartsFor(std::move(po));
  }
  OrderRefreshBudget Budget() const {
    return OrderRefreshBudget(partner_.client->pace(), partner_.client->refresh_clock(),
                              &partner_.client->rate());
  }
  // Stores the lists (every status the map lacks as an empty list) and the
  // details as the order cache.
  void StoreCaches(OrderListings lists, const OrderDetailSnapshot& details) {
    for (domain::orders::Status status : domain::orders::AllStatuses()) lists[status.code()];
    auto stored = partner_.cache->StoreOrderCaches(
        c_, owner_, partner_.cache->lists().GenerationOf(owner_),
        partner_.cache->details().GenerationOf(owner_), lists, details);
    ASSERT_TRUE(stored) << stored.error().Message();
  }
  // The state a salvage leaves: the listed rows published, the reservation
  // set withheld and every stock-reserving row queued.
  void Salvaged(const std::vector<Order>& listed, bool total_known = true) {
    OrderListings lists = ListingsOf(listed);
    std::vector<OrderCoverage> coverage;
    for (domain::orders::Status status : domain::orders::AllStatuses()) {
      coverage.push_back({.status = status, .loaded = true});
    }
    ReservationQueueSnapshot queue = ReservationQueueOf(lists, clock_.Now(), coverage);
    queue.total_known = total_known;
    StoreCaches(lists, OrderDetailSnapshot{.orders = std::vector<Order>{},
                                           .reservation_numbers = std::vector<std::string>{},
                                           .fetched_at = clock_.Now(),
                                           .pending = queue});
    platform_->ClearRequests();
  }
  // The held list of the status; empty when it is not held.
  std::vector<Order> HeldList(domain::orders::Status status) {
    auto list = partner_.cache->lists().Read(c_, owner_, status);
    EXPECT_TRUE(list) << list.error().Message();
    return list && *list ? **list : std::vector<Order>{};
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
  PartnerParts partner_;
  tenant::ID owner_ = shoptest::PlatformOptions{}.pharmacy;
};

inline bool HasCode(const errs::Result<void>& r, apperr::Code code) {
  return !r && apperr::HasCode(r.error(), code);
}
template <class T>
bool HasCode(const errs::Result<T>& r, apperr::Code code) {
  return !r && apperr::HasCode(r.error(), code);
}
// Whether the error or any part of it, joined or wrapped, is the fault.
inline bool HoldsCode(const errs::Error& err, apperr::Code code) {
  if (!err) return false;
  if (apperr::HasCode(err, code)) return true;
  for (const errs::Error& part : errs::Causes(err)) {
    if (HoldsCode(part, code)) return true;
  }
  return false;
}

}  // namespace kalvento::integrations::shop::partnertest
