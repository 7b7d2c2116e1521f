/*
 * Builds an analytics history source whose surroundings a test can script: range reads and
 * dashboard copies come from lists in memory, credentials from a changeable test object, and the
 * shop pool runs over a simulated platform. Tests set orders, hooks or the password, call the
 * source, then look at the read counters and at the stored payload. The helpers that compute the
 * identity and load the payload work beside the source, so they can check where it stored a
 * history without asking it. Time is fixed, so windows and order dates are the same on every run.
 */
#pragma once

// The fixture of the analytics history's tests: a snapshot store, a shop
// pool over the simulated platform, scripted range reads and dashboard
// copies of the orders.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/dashboardshop/analytics_history.h"
#include "internal/integrations/foreignsnapshots/foreignsnapshots_test_support.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::integrations::dashboardshop::historytest {

namespace fc = repository::foreigncache;
namespace shoptest = shop::shoptest;
using domain::inventory::Kind;

using apperr::testing::CodeOf;

inline const tenant::ID kNord = tenant::MustParse("nord");
inline const tenant::ID kSued = tenant::MustParse("sued");  // a simulated shop
inline constexpr clock::Instant kNow =
    clock::Instant{std::chrono::seconds{1786784400}};  // 2026-08-15

// Steps of 24 hours back from kNow, which is 09:00 UTC, so Day(3) is 2026-08-12 at 09:00 UTC. A
// larger number is earlier: a window is written Day(7) to Day(1).
inline clock::Instant Day(int days_ago) { return kNow - std::chrono::hours(24 * days_ago); }

// Without the third argument the price stays unset, which marks the line as one to be completed; a
// price of 0 counts as set.
inline shop::Line Flower(std::string slug, shop::Num amount, shop::Num price = {}) {
  return shop::Line{.name = "Blüte",
                    .slug = std::move(slug),
                    .kind = Kind::kFlower,
                    .amount = amount,
                    .price_per_gram = price};
}

inline shop::Order Placed(std::string number, clock::Instant created,
                          std::vector<shop::Line> lines) {
  shop::Order o;
  o.number = std::move(number);
  // Built from the member, because the parameter has already been moved from.
  o.id = "id-" + o.number;
  o.status = "complete";
  o.created_at = created;
  o.lines = std::move(lines);
  return o;
}

// The platform's range reads as the test sets them; a step may run during
// a read.
class ScriptedRange final : public shop::RangeSource {
 public:
  errs::Result<std::vector<shop::Order>> OrdersInRange(const ctx::Context&, const tenant::ID&,
                                                       clock::Instant from,
                                                       clock::Instant to) override {
    // Counted before the hook runs, so a read that the source later rejects still counts.
    ++reads;
    if (during) during();
    // The rows are cut to the window after the hook, so a hook that edits the orders affects the
    // read it runs in.
    return shop::HistoryRows(orders, from, to);
  }
  std::vector<shop::Order> orders;
  std::function<void()> during{};
  std::atomic<int> reads{0};
};

// The dashboard's copy of every order, as the test sets it.
class DashboardCopies final : public DashboardInterim {
 public:
  errs::Result<void> CancelOrder(const ctx::Context&, const tenant::ID&,
                                 const domain::orders::CancelTarget&,
                                 const domain::orders::CancelOptions&) override {
    return errs::Fail(apperr::New("internal.not_implemented"));
  }
  std::shared_ptr<domain::orders::DocumentSource> Documents() override { return nullptr; }
  bool DryRun() const override { return false; }
  // Counts each lookup, found or not, and answers with the first order of that number whatever the
  // pharmacy. As long as a test sets no orders, each lookup fails with resource.not_found.
  errs::Result<shop::Order> Order(const ctx::Context&, const tenant::ID&,
                                  std::string_view number) override {
    ++reads;
    for (const shop::Order& o : orders) {
      if (o.number == number) return o;
    }
    return errs::Fail(apperr::New("resource.not_found"));
  }
  std::vector<shop::Order> orders;
  std::atomic<int> reads{0};
};

class HistorySourceTest : public foreignsnapshots::testing::SnapshotStoreTest {
 protected:
  void SetUp() override {
    SnapshotStoreTest::SetUp();
    // A skip or fatal failure in the base only leaves the base's own SetUp, so it has to be
    // checked here before anything is built on the store.
    if (IsSkipped() || HasFatalFailure()) return;
    shoptest::PlatformOptions po;
    po.pharmacy = kNord;
    po.clock = [] { return kNow; };
    // Created before the pool, whose options take the platform's transport and whose configuration
    // callback asks for its base URL.
    platform_ = std::make_unique<shoptest::Platform>(std::move(po));
    shoppool::ShopPoolOptions pool;
    pool.now = [] { return kNow; };
    pool.zone = clock::UTC();
    // Another test scope than the one that keys the histories, so the pool's identities and the
    // history digests do not share a key.
    pool.scope = telemedicine::dashboardtest::TestScope('p');
    pool.http = platform_->Transport();
    pool.config_for = [this](const ctx::Context&,
                             const tenant::ID& pharmacy) -> errs::Result<shop::Config> {
      // Only nord is in partner-API mode; any other pharmacy, sued and the demonstration included,
      // gets a simulated shop.
      if (pharmacy != kNord) return shop::Config{.forced = shop::Mode::kSimulated};
      return shop::Config{.forced = shop::Mode::kPartnerAPI,
                          .base_url = platform_->BaseURL(),
                          .api_key = ossl::SecretBytes(shoptest::kKey)};
    };
    pool_ = shoppool::ShopPool::New(std::move(pool)).value();
    creds_->SetPassword("pw-1");
    // Both orders lie inside the window Day(7) to Day(1). 1001 lacks its price per gram and 1002
    // has one, so only the first gives a reason to ask the dashboard.
    range_->orders = {Placed("1001", Day(3), {Flower("b-1", shop::Num::Of(5))}),
                      Placed("1002", Day(2), {Flower("b-1", shop::Num::Of(2), shop::Num::Of(9))})};
    source_ = Source(interim_);
  }

  // Takes the interim as a parameter so that a test can build a source with another one or with
  // none. A failed build is reported by EXPECT, since ASSERT cannot be used in a function that
  // returns a value, and gives null.
  std::shared_ptr<AnalyticsHistorySource> Source(std::shared_ptr<DashboardInterim> interim) {
    auto made = NewAnalyticsHistorySource({.source = range_,
                                           .interim = std::move(interim),
                                           .pool = pool_,
                                           .credentials = creds_,
                                           .snapshots = store_,
                                           .now = [] { return kNow; },
                                           .location = clock::UTC(),
                                           .scope = scope_});
    EXPECT_TRUE(made) << made.error().Message();
    return made ? std::move(*made) : nullptr;
  }
  // The identity the nord history is stored under with the current password.
  sourceid::Digest Identity() {
    // Has to sum the same label and parts in the same order as the source does; any difference
    // gives another digest, and Stored would then report cold for a history that exists. Both
    // value calls need a bound shop and readable credentials.
    const shoppool::ShopBinding binding = pool_->BoundAdapters(ctx_, kNord).value();
    const telemedicine::Credentials creds = creds_->TelemedicineCredentials(ctx_, kNord).value();
    return scope_.Sum("analytics-history", binding.identity.String(), creds.host, creds.email,
                      creds.password.Bytes());
  }
  // Reads the repository directly, past the source. Any failed load gives the cold marker, which
  // therefore stands for no usable payload under this digest.
  std::string Stored(const sourceid::Digest& digest) {
    auto got = repo_->LoadSource(ctx_, kNord, fc::Key::kAnalyticsHistory, digest);
    return got ? got->payload : "<cold>";
  }
  std::vector<std::string> Numbers(const errs::Result<std::vector<shop::Order>>& orders) {
    std::vector<std::string> out;
    // A failure becomes a single entry in angle brackets, so a comparison with expected numbers
    // fails and prints the error message.
    if (!orders) return {"<" + orders.error().Message() + ">"};
    for (const shop::Order& o : *orders) out.push_back(o.number);
    return out;
  }

  sourceid::Scope scope_ = telemedicine::dashboardtest::TestScope('h');
  std::shared_ptr<telemedicine::dashboardtest::TestCredentials> creds_ =
      std::make_shared<telemedicine::dashboardtest::TestCredentials>("dashboard.example");
  std::shared_ptr<ScriptedRange> range_ = std::make_shared<ScriptedRange>();
  std::shared_ptr<DashboardCopies> interim_ = std::make_shared<DashboardCopies>();
  // Declared before the pool and the source, so it is destroyed after them: members go in reverse
  // order, and the pool works over this platform's transport.
  std::unique_ptr<shoptest::Platform> platform_;
  std::shared_ptr<shoppool::ShopPool> pool_;
  std::shared_ptr<AnalyticsHistorySource> source_;
};

}  // namespace kalvento::integrations::dashboardshop::historytest
