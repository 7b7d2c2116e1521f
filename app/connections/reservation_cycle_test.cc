/*
 * Checks the reservation cycle and the wiring of order cancellation against the fixture's partner
 * platform and dashboard. The cycle tests use timers fired by hand and a clock of their own, so
 * that each wait can be asserted to the second. The cancellation tests build a live record, wire
 * it in place and then count which side received requests. Because the wiring changes the record,
 * each check starts from a fresh one and compares its canceller with the one installed before.
 */
#include "app/connections/reservation_cycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"
#include "app/connections/interim.h"
#include "app/connections/mutation_wiring.h"
#include "internal/domain/orders/orders_test_support.h"
#include "internal/integrations/shop/interim_test_support.h"
#include "internal/integrations/shoppool/mutations_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

namespace mutationtests {

namespace orders = domain::orders;
namespace shoptest = shop::shoptest;
using shoppool::mutationtest::kQueryFailed;
using shoppool::mutationtest::MutationsTest;
using shoppool::mutationtest::Number;
using shoppool::mutationtest::PlainCoordinator;
using shoppool::mutationtest::Target;

class ReservationCycleTest : public MutationsTest {
 protected:
  // Gives sources that meet every condition of the builder, so a test can spoil exactly one. The
  // gate stays unset, which makes passes run directly, and the pharmacy list refers to this
  // fixture, so the sources must not outlive it.
  ReservationCycleSources Live() {
    return ReservationCycleSources{
        .mode = shop::Mode::kPartnerAPI,
        .pool = Pool(),
        .pharmacy_named = true,
        .data_pharmacies = [this](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
          return std::vector<tenant::ID>{owner_};
        },
        .now = cycle_clock_.Func(),
        .timer = timers_.Factory(),
    };
  }
  // The test fires these itself, so a wait of the cycle ends when the test says so.
  apptest::ManualTimers timers_;
  // The cycle's own clock; the partner's pacing moves the platform's.
  shop::partnertest::TestClock cycle_clock_{shop::partnertest::Start()};
};

TEST_F(ReservationCycleTest, ThereIsNoCycleUnlessTheLiveShopHasAPoolAndAPharmacy) {
  struct Case {
    std::string name;
    std::function<void(ReservationCycleSources&)> change;
  };
  const std::vector<Case> cases = {
      {"simulated", [](ReservationCycleSources& s) { s.mode = shop::Mode::kSimulated; }},
      {"off", [](ReservationCycleSources& s) { s.mode = shop::Mode::kOff; }},
      {"no pool", [](ReservationCycleSources& s) { s.pool = {}; }},
      {"no pharmacy", [](ReservationCycleSources& s) { s.pharmacy_named = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a new copy; on a shared one the changes would add up and hide which
    // condition gave the null.
    ReservationCycleSources sources = Live();
    c.change(sources);
    EXPECT_EQ(BuildReservationCycle(sources, logx::Default()), nullptr);
  }
  // The unchanged sources do build a cycle, so the nulls above come from the single changes.
  EXPECT_NE(BuildReservationCycle(Live(), logx::Default()), nullptr);

  // A record before its shop is opened names no pool and no pharmacy.
  EXPECT_EQ(BuildReservationCycle(
                ReservationCycleSourcesOf(Integrations{}, Live().data_pharmacies, nullptr),
                logx::Default()),
            nullptr);
}

TEST_F(ReservationCycleTest, PassesContinueTheQueuedReservationReadsEvery120Seconds) {
  std::vector<shop::Order> queued = Orders("R", 3, "confirmed");
  // Three salvaged orders leave three details to read, so the progress starts at 0 held of 3.
  Salvaged(queued);
  shoppool::PoolReservationProgress progress(Pool());
  auto before = progress.ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(before) << before.error().Message();
  ASSERT_TRUE(before->has_value());
  EXPECT_EQ((*before)->held, 0);
  EXPECT_EQ((*before)->total, 3);

  ReservationCycleSources sources = Live();
  std::vector<tenant::ID> passed;
  // Stands in the gate's place to note the pharmacy and to move the cycle's clock between the
  // start of the pass and its return. Without that step the second wait would be the full 120 s.
  sources.retrieve = [&](const ctx::Context& c, const tenant::ID& pharmacy,
                         const std::function<errs::Result<void>(const ctx::Context&)>& pass) {
    passed.push_back(pharmacy);
    auto done = pass(c);
    // The pass takes 30 s.
    cycle_clock_.Advance(std::chrono::seconds(30));
    return done;
  };
  auto cycle = BuildReservationCycle(sources, logx::Default());
  ASSERT_NE(cycle, nullptr);
  auto [run, stop] = ctx::WithCancel(c_);
  cycle->Start(run);

  // Waiting for the first timer request shows that the cycle has started, and the empty list of
  // detail reads then shows that starting ran no pass.
  EXPECT_EQ(timers_.AwaitRequests(1).at(0), std::chrono::seconds(120));
  EXPECT_TRUE(DetailReads().empty());
  timers_.Fire(1);
  // Due 120 s after the previous pass's start, so 90 s after its end.
  EXPECT_EQ(timers_.AwaitRequests(2).at(1), std::chrono::seconds(90));
  // The second timer request follows the end of the pass, so its pharmacy and its three detail
  // reads are recorded by now.
  EXPECT_EQ(passed, std::vector<tenant::ID>{owner_});
  EXPECT_EQ(DetailReads().size(), 3u);

  // The cycle works in the background with references to locals of this test. Cancelling and
  // waiting ends that work before the progress is read again and before those locals go.
  stop();
  cycle->Wait();

  // The queue was read to its end and is gone.
  auto after = progress.ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_FALSE(after->has_value());
}

// A canceller that only counts.
class CountingCanceller final : public orders::Canceller {
 public:
  // Succeeds without doing anything, so a count of 0 is the sign that the wired canceller did not
  // hand the order on to this one.
  errs::Result<void> CancelOrder(const ctx::Context&, const tenant::ID&,
                                 const orders::CancelTarget&,
                                 const orders::CancelOptions&) override {
    ++calls;
    return {};
  }
  int calls = 0;
};

class CancellationWiringTest : public MutationsTest {
 protected:
  // A live start-up pool of the platform's pharmacy.
  std::shared_ptr<shoppool::ShopPool> LivePool() {
    auto pool = shoppool::ShopPool::New(
        {.config = {.base_url = platform_->BaseURL(),
                    .api_key = ossl::SecretBytes(shoptest::kKey),
                    .http = platform_->Transport()},
         .owner = owner_,
         .single = true,
         .now = clock_.Func(),
         .zone = clock::UTC(),
         .scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'k')).value()});
    // A function that returns a value cannot use ASSERT_TRUE, so a failure is recorded here and
    // the caller gets a null pool.
    EXPECT_TRUE(pool) << pool.error().Message();
    return pool ? std::move(*pool) : nullptr;
  }
  Integrations Live() {
    // The coordinator is left empty so that the wiring may install one, and the canceller is the
    // counting one that later checks compare with.
    Integrations integrations;
    integrations.shop_mode = shop::Mode::kPartnerAPI;
    integrations.shop_pool = LivePool();
    integrations.interim = std::make_shared<dashboardshop::TransportInterim>(interim_);
    integrations.cancel = before_;
    return integrations;
  }
  std::size_t PartnerCancels(std::string_view number) const {
    return platform_
        ->RequestsTo(std::string(shoptest::kPrefix) + "/orders/" + std::string(number) + "/status")
        .size();
  }
  std::shared_ptr<CountingCanceller> before_ = std::make_shared<CountingCanceller>();
};

TEST_F(CancellationWiringTest, MailGoesToTheDashboardAndPlainCancellationsToThePartnerAPI) {
  Integrations integrations = Live();
  // A blank dry-run text, here a single space, counts as no dry run, so the wiring goes ahead.
  ASSERT_TRUE(WirePartnerCancellation(integrations, " "));
  ASSERT_NE(integrations.partner_canceller, nullptr);
  ASSERT_NE(integrations.cancel, nullptr);
  ASSERT_NE(integrations.cancel, before_);
  EXPECT_NE(
      std::dynamic_pointer_cast<shoppool::DashboardOrderMutations>(integrations.order_mutations),
      nullptr);

  // The two cancellations use different order numbers, so the partner's count for one is not
  // disturbed by the other: A-101 gives one partner request and no dashboard write, A-100 with a
  // copy by mail gives one dashboard write and no partner request.
  ASSERT_TRUE(integrations.cancel->CancelOrder(c_, owner_, Target("A-101"), {}));
  EXPECT_EQ(PartnerCancels("A-101"), 1u);
  EXPECT_EQ(DashboardWrites(), 0u);

  orders::CancelOptions bcc;
  bcc.send_bcc = true;
  ASSERT_TRUE(integrations.cancel->CancelOrder(c_, owner_, Target("A-100"), bcc));
  EXPECT_EQ(DashboardWrites(), 1u);
  EXPECT_EQ(PartnerCancels("A-100"), 0u);
  EXPECT_EQ(before_->calls, 0);

  // Without a dashboard a mail cannot go out.
  Integrations no_dashboard = Live();
  no_dashboard.interim = nullptr;
  // The wiring itself succeeds without a dashboard; it is the single cancellation asking for mail
  // that is refused.
  ASSERT_TRUE(WirePartnerCancellation(no_dashboard, ""));
  EXPECT_EQ(
      orders::fixtures::CodeOf(no_dashboard.cancel->CancelOrder(c_, owner_, Target("A-100"), bcc)),
      "order.mail_unsupported");
}

TEST_F(CancellationWiringTest, ThePoolsViewBindsAndAsksItsDemonstrationMode) {
  std::shared_ptr<shoppool::ShopPool> pool = LivePool();
  shoppool::DashboardOrderMutations mutations(shoppool::PoolViewOf(pool), false);
  // The work does nothing and succeeds, so a failure of run comes from the pool's view and not
  // from the work.
  auto run = [&](const tenant::ID& pharmacy) {
    return mutations.MutateOrders(c_, pharmacy,
                                  [](const ctx::Context&) { return errs::Result<void>{}; });
  };
  ASSERT_TRUE(run(owner_));
  // The pool serves its own pharmacy only.
  EXPECT_TRUE(
      shop::interimtest::HasCode(run(tenant::MustParse("apotheke-nord")), "internal.unavailable"));
  pool->SetTestMode([](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return errs::Fail(kQueryFailed);
  });
  // A failed question about the mode is passed on as it is. It is not read as "no demonstration",
  // which would let the owner's work run.
  auto refused = run(owner_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kQueryFailed));
  // In demonstration nothing is bound, so any pharmacy's work runs.
  pool->SetTestMode(
      [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return true; });
  EXPECT_TRUE(run(tenant::MustParse("apotheke-nord")));

  // A view of no pool tests false, and the builder of the reservation cycle relies on that to give
  // no cycle.
  EXPECT_FALSE(shoppool::PoolViewOf(nullptr));
}

TEST_F(CancellationWiringTest, AnInstalledCoordinatorStays) {
  Integrations integrations = Live();
  auto installed = std::make_shared<PlainCoordinator>(errs::Error{});
  integrations.order_mutations = installed;
  // The text "false" means no dry run, so the partner canceller is still made while the
  // coordinator already in place is kept.
  ASSERT_TRUE(WirePartnerCancellation(integrations, "false"));
  EXPECT_EQ(integrations.order_mutations, installed);
  EXPECT_NE(integrations.partner_canceller, nullptr);
}

TEST_F(CancellationWiringTest, OffTheLivePartnerAPITheCancellerInstalledBeforeStays) {
  struct Case {
    std::string name;
    shop::Mode mode = shop::Mode::kPartnerAPI;
    bool pool = true;
    std::string dry_run{};
  };
  // Each row departs from the live set-up in one point; the last keeps mode and pool and is
  // stopped by the text "1" alone.
  const std::vector<Case> cases = {
      {.name = "simulated", .mode = shop::Mode::kSimulated},
      {.name = "off", .mode = shop::Mode::kOff},
      {.name = "no pool", .pool = false},
      {.name = "dry run", .dry_run = "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Integrations integrations = Live();
    integrations.shop_mode = c.mode;
    if (!c.pool) integrations.shop_pool = nullptr;
    // Success does not mean that something was wired: in these cases the call succeeds and leaves
    // the record's canceller and coordinator as they were.
    ASSERT_TRUE(WirePartnerCancellation(integrations, c.dry_run));
    EXPECT_EQ(integrations.cancel, before_);
    EXPECT_EQ(integrations.partner_canceller, nullptr);
    EXPECT_EQ(integrations.order_mutations, nullptr);
  }

  // An unreadable dry-run text is an error even for a live shop, and the record keeps its earlier
  // canceller.
  Integrations integrations = Live();
  auto refused = WirePartnerCancellation(integrations, "on");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "KALVENTO_INTERIM_DRY_RUN: \"on\" is neither on nor off");
  EXPECT_EQ(integrations.cancel, before_);
}

}  // namespace mutationtests
}  // namespace kalvento::app::connections
