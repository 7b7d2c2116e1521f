/*
 * Checks how order changes are routed between the dashboard, the partner API and the shop's
 * mutation gate, and how the background cycle works through queued reservation details. The base
 * fixture puts both clients over one simulated platform and hands out a pool view whose functions
 * read the fixture's flags; one derived fixture adds manual timers for the cycle, the other a real
 * shop pool for the wiring. Routes are told apart by counting bindings and logged requests, so a
 * test that loops over cases has to reset those counters in each pass.
 */
#include "app/connections/mutations.h"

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
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::connections {
namespace mutationtests {

namespace orders = domain::orders;
namespace shoptest = shop::shoptest;

// Two distinct errors, so that a test can tell with errs::Is whether the mode query or the binding
// refused.
const errs::Error kQueryFailed = errs::New("test mode query failed");
const errs::Error kBindFailed = errs::New("binding failed");

// Calls value() without a check, so it is meant for literals that parse.
orders::OrderNumber Number(std::string_view text) { return orders::ParseOrderNumber(text).value(); }
orders::CancelTarget Target(std::string_view text) {
  orders::CancelTarget t;
  t.number = Number(text);
  return t;
}
// Sets only the status the order is expected to leave; the other write options keep their
// defaults.
orders::WriteOptions From(orders::Status from) {
  orders::WriteOptions o;
  o.from = from;
  return o;
}

// The live partner client and the dashboard transport over one simulated
// platform, with a pool whose bindings the test counts and may refuse.
class MutationsTest : public shop::interimtest::InterimTest {
 protected:
  void SetUp() override {
    // The three R orders match those the reservation test queues, while A-100 and A-101 are the
    // targets of the writes and cancellations.
    std::vector<shop::Order> orders = Orders("R", 3, "confirmed");
    orders.push_back(shop::interimtest::Row("A-100", "pickupready", clock_.Now()));
    orders.push_back(shop::interimtest::Row("A-101", "inprocess", clock_.Now()));
    OpenDashboard(std::move(orders));
    auto adapters = shop::NewAdapters(shop::partnertest::OrderSourcesOf(partner_, clock_.Func()));
    ASSERT_TRUE(adapters) << adapters.error().Message();
    adapters_ = *adapters;
    // Drops whatever the set-up has logged, so that a count of one in a test means one request
    // made by that test.
    platform_->ClearRequests();
  }

  PoolView Pool() {
    // The functions capture the fixture and read its flags when called, not when the view is made.
    // A test can thus change a flag or swap adapters_ after building its object, but the view must
    // not outlive the fixture. The history window stays empty, which means no cut-off.
    return PoolView{
        .bound_adapters = [this](const ctx::Context&, const tenant::ID&)
            -> errs::Result<std::shared_ptr<shop::Adapters>> {
          // Counted before the refusal, so a failed binding still counts as one attempt.
          ++binds_;
          if (bind_fails_) return errs::Fail(kBindFailed);
          return adapters_;
        },
        .test_mode = [this](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
          if (query_fails_) return errs::Fail(kQueryFailed);
          return test_mode_;
        },
    };
  }

  // Requests of the partner API (not of the dashboard) since the last clear.
  std::size_t PartnerRequests() const {
    std::size_t n = 0;
    for (const shoptest::Logged& r : platform_->Requests()) {
      // Both clients log to the same platform, so the path prefix is what separates partner
      // requests from dashboard ones.
      if (r.path.starts_with(shoptest::kPrefix)) ++n;
    }
    return n;
  }
  std::size_t DashboardWrites() const {
    return platform_->RequestsTo(shop::kDashboardWritePath).size();
  }

  std::shared_ptr<shop::Adapters> adapters_;
  std::atomic<int> binds_{0};
  bool bind_fails_ = false;
  bool query_fails_ = false;
  bool test_mode_ = false;
};

// Runs a plain and a status mutation through each way the gate can be chosen, bypassed or refused,
// and compares how often the work ran with how often the pool was bound.
TEST_F(MutationsTest, MutationsRunInsideTheShopsGateOnlyWhenSomethingCanRace) {
  struct Case {
    std::string name;
    bool pool = true;
    bool dry_run = false;
    bool test_mode = false;
    bool query_fails = false;
    bool bind_fails = false;
    bool want_ran = true;
    int want_binds = 0;
    errs::Error want_err{};
  };
  // A failed mode query stops before the binding and so expects no bind, while a failed binding
  // has already been counted and expects one. Dry run, test mode and the missing pool run the work
  // without binding.
  const std::vector<Case> cases = {
      {.name = "live", .want_binds = 1},
      {.name = "dry run", .dry_run = true},
      {.name = "test mode", .test_mode = true},
      {.name = "no pool", .pool = false},
      {.name = "failed test-mode query",
       .query_fails = true,
       .want_ran = false,
       .want_err = kQueryFailed},
      {.name = "failed binding",
       .bind_fails = true,
       .want_ran = false,
       .want_binds = 1,
       .want_err = kBindFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives for the whole loop, so the counter and flags of the case before must be
    // overwritten here.
    binds_ = 0;
    test_mode_ = c.test_mode;
    query_fails_ = c.query_fails;
    bind_fails_ = c.bind_fails;
    // A default PoolView has no bound_adapters and converts to false, which is how a missing pool
    // is recognised.
    DashboardOrderMutations mutations(c.pool ? Pool() : PoolView{}, c.dry_run);

    int ran = 0;
    auto mutated = mutations.MutateOrders(c_, owner_, [&](const ctx::Context&) {
      ++ran;
      return errs::Result<void>{};
    });
    int status_ran = 0;
    // The work writes nothing to the platform, where A-101 is already in process. Using that
    // status for both from and to keeps the expected outcome in line with what the shop can read
    // back.
    auto status = mutations.MutateOrderStatus(
        c_, owner_, Number("A-101"), orders::kStatusInProcess, orders::kStatusInProcess,
        [&](const ctx::Context&) -> errs::Result<orders::StatusResult> {
          ++status_ran;
          return orders::StatusResult{.updated = true, .status = orders::kStatusInProcess};
        });

    EXPECT_EQ(ran, c.want_ran ? 1 : 0);
    EXPECT_EQ(status_ran, c.want_ran ? 1 : 0);
    // Each of the two mutations binds once for itself: the live case gives 2 * 1 = 2, dry run
    // gives 2 * 0 = 0.
    EXPECT_EQ(binds_, 2 * c.want_binds);
    // An error left at its default converts to false, so cases without want_err take the success
    // branch.
    if (c.want_err) {
      ASSERT_FALSE(mutated);
      EXPECT_TRUE(errs::Is(mutated.error(), c.want_err));
      ASSERT_FALSE(status);
      EXPECT_TRUE(errs::Is(status.error(), c.want_err));
    } else {
      // The message is evaluated only when the expectation fails, so error() is not called on a
      // good result.
      EXPECT_TRUE(mutated) << mutated.error().Message();
      EXPECT_TRUE(status) << status.error().Message();
    }
  }
}

TEST_F(MutationsTest, AMutationWithoutItsFunctionIsRefused) {
  DashboardOrderMutations mutations(Pool(), false);
  // The null pointer becomes an empty std::function, which would throw if it were called; the
  // coordinator has to notice it first.
  auto plain = mutations.MutateOrders(c_, owner_, nullptr);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "app: dashboard order mutation callback is missing");
  auto status = mutations.MutateOrderStatus(c_, owner_, Number("A-100"), {}, {}, nullptr);
  ASSERT_FALSE(status);
  EXPECT_TRUE(errs::Is(status.error(), kErrMutationCallbackMissing));
  // Neither refusal may reach the pool: the missing function is found before the adapters are
  // bound.
  EXPECT_EQ(binds_, 0);

  // The coordinator is complete here, so the error can only stem from the missing writer. It is
  // the same error as for a missing function.
  CoordinatedOrderWriter no_writer(nullptr,
                                   std::make_shared<DashboardOrderMutations>(Pool(), false));
  auto written = no_writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(errs::Is(written.error(), kErrMutationCallbackMissing));
}

TEST_F(MutationsTest, ALiveDashboardWriteIsConfirmedThroughTheShopsStatusMutation) {
  auto mutations = std::make_shared<DashboardOrderMutations>(Pool(), false);
  CoordinatedOrderWriter writer(interim_->Writer(), mutations);
  // A-100 starts as ready for pickup on the platform, which agrees with the from status given
  // here.
  auto written = writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete,
                                  From(orders::kStatusPickupReady));
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_TRUE(written->updated);
  EXPECT_EQ(written->status, orders::kStatusComplete);
  // One bind covers both the dashboard write and the confirmation, as they run inside the same
  // mutation.
  EXPECT_EQ(binds_, 1);
  EXPECT_EQ(DashboardWrites(), 1u);
  // The shop's own status mutation re-reads the order from the partner API
  // after the dashboard wrote it.
  const std::vector<shoptest::Logged> requests = platform_->Requests();
  auto write = std::find_if(requests.begin(), requests.end(), [](const shoptest::Logged& r) {
    return r.path == shop::kDashboardWritePath;
  });
  ASSERT_NE(write, requests.end());
  // The search starts at the dashboard write, so a partner request made before it does not count.
  // The order matters, since only a later read can confirm the write.
  EXPECT_TRUE(std::any_of(write, requests.end(), [](const shoptest::Logged& r) {
    return r.path.starts_with(shoptest::kPrefix);
  }));
}

TEST_F(MutationsTest, DryRunAndTestModeWriteThroughTheDashboardDirectly) {
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "test mode");
    // Exactly one reason to bypass the gate holds in each pass: first dry run with test mode off,
    // then test mode with dry run off.
    test_mode_ = !dry_run;
    binds_ = 0;
    // Without this the second pass would also count the first pass's dashboard write and find two
    // instead of one.
    platform_->ClearRequests();
    CoordinatedOrderWriter writer(interim_->Writer(),
                                  std::make_shared<DashboardOrderMutations>(Pool(), dry_run));
    auto written = writer.SetStatus(c_, owner_, Number("A-101"), orders::kStatusManufactured,
                                    From(orders::kStatusInProcess));
    ASSERT_TRUE(written) << written.error().Message();
    // The dry run belongs to the coordinator alone and only decides about the gate. The writer
    // under it still sends its request, so one write is expected in both passes.
    EXPECT_EQ(DashboardWrites(), 1u);
    // No partner request means no confirming read either, in contrast to the live write, which is
    // followed by one.
    EXPECT_EQ(PartnerRequests(), 0u);
    EXPECT_EQ(binds_, 0);
  }
}

// A coordinator with nothing but the plain bracket.
class PlainCoordinator final : public orders::OrderMutationCoordinator {
 public:
  // An empty error makes the bracket succeed; a set one makes it fail after the work has run. As
  // the class lacks the status interface, the coordinated writer must bring its StatusResult out
  // of work that itself returns no value.
  explicit PlainCoordinator(errs::Error fails) : fails_(std::move(fails)) {}
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID&,
                                  const orders::Work& work) override {
    ++runs;
    // A failure of the work returns here, so the bracket's own error is reported only after good
    // work.
    KV_TRY(work(c));
    if (fails_) return errs::Fail(fails_);
    return {};
  }
  int runs = 0;

 private:
  errs::Error fails_;
};

// A writer answering a fixed result or failure and keeping what it got.
class FixedWriter final : public orders::Writer {
 public:
  // The answer is fixed at construction and returned on each call, while the got_ fields keep the
  // arguments of the latest call.
  explicit FixedWriter(errs::Result<orders::StatusResult> answer) : answer_(std::move(answer)) {}
  errs::Result<orders::StatusResult> SetStatus(const ctx::Context&, const tenant::ID&,
                                               const orders::OrderNumber& number,
                                               orders::Status target,
                                               const orders::WriteOptions& options) override {
    got_number = number.String();
    got_target = target;
    got_template = options.mail_template_id;
    return answer_;
  }
  std::string got_number;
  orders::Status got_target;
  std::string got_template;

 private:
  errs::Result<orders::StatusResult> answer_;
};

TEST_F(MutationsTest, ACoordinatedWriteAnswersExactlyTheWritersResultAndError) {
  // Every flag is set, so a field lost on the way through the coordinator would show up in the
  // comparison with the answer.
  const orders::StatusResult dashboard{
      .updated = true, .status = orders::kStatusComplete, .changed = true, .via_dashboard = true};
  const errs::Error refused = errs::New("dashboard refused");
  const errs::Error bracket = errs::New("bracket failed");
  struct Case {
    std::string name;
    // A function rather than an object, so that the failing and the succeeding pass each get a
    // coordinator of their own.
    std::function<std::shared_ptr<orders::OrderMutationCoordinator>()> coordinator;
  };
  const std::vector<Case> cases = {
      {"no coordinator", [] { return nullptr; }},
      {"plain coordinator", [] { return std::make_shared<PlainCoordinator>(errs::Error{}); }},
      {"dashboard mutations in dry run",
       [this] { return std::make_shared<DashboardOrderMutations>(Pool(), true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool fails : {false, true}) {
      // One branch names the result type so that the other, a plain StatusResult, can convert to
      // it; the two arms have no common type otherwise.
      auto fixed = std::make_shared<FixedWriter>(
          fails ? errs::Result<orders::StatusResult>(errs::Fail(refused)) : dashboard);
      CoordinatedOrderWriter writer(fixed, c.coordinator());
      orders::WriteOptions options;
      options.mail_template_id = "storno";
      auto written =
          writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, options);
      // The arguments are checked for failing writes too: number, target and options must reach
      // the writer unchanged whatever it answers.
      EXPECT_EQ(fixed->got_number, "A-100");
      EXPECT_EQ(fixed->got_target, orders::kStatusComplete);
      EXPECT_EQ(fixed->got_template, "storno");
      if (fails) {
        ASSERT_FALSE(written);
        EXPECT_TRUE(errs::Is(written.error(), refused));
      } else {
        ASSERT_TRUE(written) << written.error().Message();
        EXPECT_EQ(*written, dashboard);
      }
    }
  }

  // The plain bracket's own failure after a good write is the answer.
  auto failing = std::make_shared<PlainCoordinator>(bracket);
  // The writer succeeds here and the bracket fails afterwards. The caller gets the error although
  // the write took place, so an error from a coordinated write does not prove that nothing was
  // written.
  CoordinatedOrderWriter writer(std::make_shared<FixedWriter>(dashboard), failing);
  auto written = writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(errs::Is(written.error(), bracket));
  // A single run shows that the write is not repeated when the bracket fails.
  EXPECT_EQ(failing->runs, 1);
}

TEST_F(MutationsTest, ThePartnerCancellerCancelsThroughTheBoundShopsPartnerAPI) {
  PartnerCanceller canceller(Pool());
  // Empty options ask for no mail. The request is expected at the order's status path of the
  // partner API and none at the dashboard.
  ASSERT_TRUE(canceller.CancelOrder(c_, owner_, Target("A-101"), {}));
  EXPECT_EQ(platform_->RequestsTo(std::string(shoptest::kPrefix) + "/orders/A-101/status").size(),
            1u);
  EXPECT_EQ(DashboardWrites(), 0u);

  bind_fails_ = true;
  // The binding's error comes back as it is and is not turned into the code for an unsupported
  // cancellation.
  auto unbound = canceller.CancelOrder(c_, owner_, Target("A-100"), {});
  ASSERT_FALSE(unbound);
  EXPECT_TRUE(errs::Is(unbound.error(), kBindFailed));
  bind_fails_ = false;

  // The simulated shop has no partner cancellation.
  shop::Opened simulated = shop::Open(owner_, clock_.Func(), {.zone = clock::UTC()});
  ASSERT_NE(simulated.adapters, nullptr) << simulated.err.Message();
  // The canceller built above picks up these adapters at its next call, because the pool view
  // reads adapters_ on each bind.
  adapters_ = simulated.adapters;
  auto unsupported = canceller.CancelOrder(c_, owner_, Target("A-100"), {});
  EXPECT_EQ(orders::fixtures::CodeOf(unsupported), "order.cancel_unsupported");
}

class ReservationCycleTest : public MutationsTest {
 protected:
  // The smallest set of sources that yields a cycle. No retrieve function is set, so passes run
  // directly unless a test adds one.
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
  apptest::ManualTimers timers_;
  // The cycle's own clock; the partner's pacing moves the platform's.
  shop::partnertest::TestClock cycle_clock_{shop::partnertest::Start()};
};

// Each case takes one condition away from sources that are otherwise live, so each condition is
// shown to be necessary by itself.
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
    ReservationCycleSources sources = Live();
    c.change(sources);
    EXPECT_EQ(BuildReservationCycle(sources, logx::Default()), nullptr);
  }
  // The counterpart to the cases above: unchanged sources do give a cycle, so the nulls are due to
  // the changes.
  EXPECT_NE(BuildReservationCycle(Live(), logx::Default()), nullptr);

  // A record before its shop is opened names no pool and no pharmacy.
  EXPECT_EQ(BuildReservationCycle(
                ReservationCycleSourcesOf(Integrations{}, Live().data_pharmacies, nullptr),
                logx::Default()),
            nullptr);
}

TEST_F(ReservationCycleTest, PassesContinueTheQueuedReservationReadsEvery120Seconds) {
  std::vector<shop::Order> queued = Orders("R", 3, "confirmed");
  // After this the shop reports a queue of three reservations of which none has its details yet,
  // as the progress read below confirms with 0 of 3.
  Salvaged(queued);
  PoolReservationProgress progress(Pool());
  auto before = progress.ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(before) << before.error().Message();
  ASSERT_TRUE(before->has_value());
  EXPECT_EQ((*before)->held, 0);
  EXPECT_EQ((*before)->total, 3);

  ReservationCycleSources sources = Live();
  std::vector<tenant::ID> passed;
  // Stands in for the data gate: it records the pharmacy, runs the pass and lets time go by before
  // returning. It captures locals by reference, so the cycle must have ended before they go out of
  // scope.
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
  // The cycle runs under a context of its own, so the test can end it without cancelling the
  // fixture's context, which is needed again for the last progress read.
  cycle->Start(run);

  // The first timer asks for the full period and no detail has been read yet, so the start alone
  // does not trigger a pass.
  EXPECT_EQ(timers_.AwaitRequests(1).at(0), std::chrono::seconds(120));
  EXPECT_TRUE(DetailReads().empty());
  timers_.Fire(1);
  // Due 120 s after the previous pass's start, so 90 s after its end.
  EXPECT_EQ(timers_.AwaitRequests(2).at(1), std::chrono::seconds(90));
  // Read only once the second timer has been requested, which happens after the first pass has
  // finished.
  EXPECT_EQ(passed, std::vector<tenant::ID>{owner_});
  // Three queued reservations give three detail reads, so one pass was enough for the whole queue.
  EXPECT_EQ(DetailReads().size(), 3u);

  // The context has to be cancelled before Wait, because the cycle would otherwise go on waiting
  // for a timer that no one fires.
  stop();
  cycle->Wait();

  // The queue was read to its end and is gone.
  auto after = progress.ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(after) << after.error().Message();
  // A finished queue is reported as no progress at all, not as 3 of 3, so callers must treat an
  // empty value as nothing left to read.
  EXPECT_FALSE(after->has_value());
}

// A canceller that only counts.
class CountingCanceller final : public orders::Canceller {
 public:
  // Succeeds without sending anything, so a cancellation wrongly routed here would show up in the
  // count alone.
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
    // A real pool over the simulated platform, bound to one owner. Tests that use it cover the
    // binding and the mode query of PoolViewOf, which the fixture's hand-made view leaves out.
    auto pool = shoppool::ShopPool::New(
        {.config = {.base_url = platform_->BaseURL(),
                    .api_key = ossl::SecretBytes(shoptest::kKey),
                    .http = platform_->Transport()},
         .owner = owner_,
         .single = true,
         .now = clock_.Func(),
         .zone = clock::UTC(),
         .scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'k')).value()});
    // ASSERT_TRUE can be used only in functions that return void, so a failure is recorded here
    // and the caller gets null.
    EXPECT_TRUE(pool) << pool.error().Message();
    return pool ? *pool : nullptr;
  }
  // The record as it stands just before the wiring: live mode, pool, dashboard interim and an
  // earlier canceller, but no order mutations yet.
  Integrations Live() {
    Integrations integrations;
    integrations.shop_mode = shop::Mode::kPartnerAPI;
    integrations.shop_pool = LivePool();
    integrations.interim = std::make_shared<TransportInterim>(interim_);
    // Its pointer and call count show whether the wiring replaced it and whether a cancellation
    // still reached it.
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
  // A blank text counts as dry run off, the same as the empty one further down.
  ASSERT_TRUE(WirePartnerCancellation(integrations, " "));
  ASSERT_NE(integrations.partner_canceller, nullptr);
  ASSERT_NE(integrations.cancel, nullptr);
  ASSERT_NE(integrations.cancel, before_);
  EXPECT_NE(std::dynamic_pointer_cast<DashboardOrderMutations>(integrations.order_mutations),
            nullptr);

  ASSERT_TRUE(integrations.cancel->CancelOrder(c_, owner_, Target("A-101"), {}));
  EXPECT_EQ(PartnerCancels("A-101"), 1u);
  EXPECT_EQ(DashboardWrites(), 0u);

  orders::CancelOptions bcc;
  // A blind copy alone is enough to make this a cancellation with mail, so it goes to the
  // dashboard and leaves the partner API untouched.
  bcc.send_bcc = true;
  ASSERT_TRUE(integrations.cancel->CancelOrder(c_, owner_, Target("A-100"), bcc));
  EXPECT_EQ(DashboardWrites(), 1u);
  EXPECT_EQ(PartnerCancels("A-100"), 0u);
  EXPECT_EQ(before_->calls, 0);

  // Without a dashboard a mail cannot go out.
  Integrations no_dashboard = Live();
  no_dashboard.interim = nullptr;
  // The wiring accepts a missing dashboard. The refusal comes only when a cancellation that asks
  // for mail is tried.
  ASSERT_TRUE(WirePartnerCancellation(no_dashboard, ""));
  EXPECT_EQ(
      orders::fixtures::CodeOf(no_dashboard.cancel->CancelOrder(c_, owner_, Target("A-100"), bcc)),
      "order.mail_unsupported");
}

TEST_F(CancellationWiringTest, ThePoolsViewBindsAndAsksItsDemonstrationMode) {
  std::shared_ptr<shoppool::ShopPool> pool = LivePool();
  // The view is taken once, before the mode functions below are installed, so the later results
  // show that it asks the pool anew for each mutation.
  DashboardOrderMutations mutations(PoolViewOf(pool), false);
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
  // The same pharmacy succeeded a moment ago. A failed mode query is passed on and is not read as
  // test mode being off.
  auto refused = run(owner_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kQueryFailed));
  // In demonstration nothing is bound, so any pharmacy's work runs.
  pool->SetTestMode(
      [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return true; });
  EXPECT_TRUE(run(tenant::MustParse("apotheke-nord")));

  // Without a pool the view converts to false, which both the wiring and the cycle rely on to do
  // nothing.
  EXPECT_FALSE(PoolViewOf(nullptr));
}

TEST_F(CancellationWiringTest, AnInstalledCoordinatorStays) {
  Integrations integrations = Live();
  auto installed = std::make_shared<PlainCoordinator>(errs::Error{});
  // Only the order coordinator is installed beforehand, so the test separates keeping it from
  // wiring the canceller, which must still happen.
  integrations.order_mutations = installed;
  ASSERT_TRUE(WirePartnerCancellation(integrations, "false"));
  EXPECT_EQ(integrations.order_mutations, installed);
  EXPECT_NE(integrations.partner_canceller, nullptr);
}

// Covers each reason for leaving the record alone, then the unreadable dry-run text. The first
// four are successes that change nothing; the last is an error that changes nothing.
TEST_F(CancellationWiringTest, OffTheLivePartnerAPITheCancellerInstalledBeforeStays) {
  struct Case {
    std::string name;
    shop::Mode mode = shop::Mode::kPartnerAPI;
    bool pool = true;
    std::string dry_run{};
  };
  const std::vector<Case> cases = {
      {.name = "simulated", .mode = shop::Mode::kSimulated},
      {.name = "off", .mode = shop::Mode::kOff},
      {.name = "no pool", .pool = false},
      {.name = "dry run", .dry_run = "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a record that would be wired, so the single difference of each case is what
    // prevents it.
    Integrations integrations = Live();
    integrations.shop_mode = c.mode;
    if (!c.pool) integrations.shop_pool = nullptr;
    ASSERT_TRUE(WirePartnerCancellation(integrations, c.dry_run));
    EXPECT_EQ(integrations.cancel, before_);
    EXPECT_EQ(integrations.partner_canceller, nullptr);
    // The coordinator stays unset too: the wiring returns before its first assignment, so the
    // record is not left half filled.
    EXPECT_EQ(integrations.order_mutations, nullptr);
  }

  Integrations integrations = Live();
  // Everything else is live here, so the refusal is due to the text alone. "1" is accepted as on
  // in the case above, but the word "on" is not.
  auto refused = WirePartnerCancellation(integrations, "on");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "KALVENTO_INTERIM_DRY_RUN: \"on\" is neither on nor off");
  EXPECT_EQ(integrations.cancel, before_);
}

}  // namespace mutationtests
}  // namespace kalvento::app::connections
