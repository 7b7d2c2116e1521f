#include "internal/integrations/shoppool/mutations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/shoppool/mutations_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shoppool::mutationtest {
namespace {

TEST_F(MutationsTest, MutationsRunInsideTheShopsGateOnlyWhenSomethingCanRace) {
  // The defaults describe a live pool with nothing failing, so a case names only what differs from
  // that. want_binds counts the bindings of one mutation.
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
  // The failing cases show the order inside Gate: a failed test-mode query stops before the
  // binding, so it expects 0 binds, while a refused binding has already been counted and expects
  // 1.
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
    // The fixture is shared by all the cases, so the counter and flags are set anew for each.
    binds_ = 0;
    test_mode_ = c.test_mode;
    query_fails_ = c.query_fails;
    bind_fails_ = c.bind_fails;
    DashboardOrderMutations mutations(c.pool ? Pool() : PoolView{}, c.dry_run);

    int ran = 0;
    auto mutated = mutations.MutateOrders(c_, owner_, [&](const ctx::Context&) {
      ++ran;
      return errs::Result<void>{};
    });
    // The callback only counts its run and answers; it writes nothing to the platform.
    int status_ran = 0;
    auto status = mutations.MutateOrderStatus(
        c_, owner_, Number("A-101"), orders::kStatusInProcess, orders::kStatusInProcess,
        [&](const ctx::Context&) -> errs::Result<orders::StatusResult> {
          ++status_ran;
          return orders::StatusResult{.updated = true, .status = orders::kStatusInProcess};
        });

    EXPECT_EQ(ran, c.want_ran ? 1 : 0);
    EXPECT_EQ(status_ran, c.want_ran ? 1 : 0);
    // Both mutations above pass through Gate on their own and no binding is remembered between
    // them, so the live case gives 2 * 1 = 2 and dry run gives 2 * 0 = 0.
    EXPECT_EQ(binds_, 2 * c.want_binds);
    // A default-constructed error tests false, which marks the cases that must succeed.
    if (c.want_err) {
      ASSERT_FALSE(mutated);
      EXPECT_TRUE(errs::Is(mutated.error(), c.want_err));
      ASSERT_FALSE(status);
      EXPECT_TRUE(errs::Is(status.error(), c.want_err));
    } else {
      EXPECT_TRUE(mutated) << mutated.error().Message();
      EXPECT_TRUE(status) << status.error().Message();
    }
  }
}

TEST_F(MutationsTest, AMutationWithoutItsFunctionIsRefused) {
  DashboardOrderMutations mutations(Pool(), false);
  auto plain = mutations.MutateOrders(c_, owner_, nullptr);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "app: dashboard order mutation callback is missing");
  auto status = mutations.MutateOrderStatus(c_, owner_, Number("A-100"), {}, {}, nullptr);
  ASSERT_FALSE(status);
  EXPECT_TRUE(errs::Is(status.error(), kErrMutationCallbackMissing));
  // The callback is checked before the gate is asked, so neither refusal reached the pool.
  EXPECT_EQ(binds_, 0);

  auto dashboard = std::make_shared<DashboardOrderMutations>(Pool(), false);
  // With no writer SetStatus fails before it looks at the coordinator, although a working one is
  // given here.
  CoordinatedOrderWriter no_writer(nullptr, dashboard, dashboard.get());
  auto written = no_writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(errs::Is(written.error(), kErrMutationCallbackMissing));
}

TEST_F(MutationsTest, ALiveDashboardWriteIsConfirmedThroughTheShopsStatusMutation) {
  auto mutations = std::make_shared<DashboardOrderMutations>(Pool(), false);
  // The last argument points into the object that the second one owns. Passing it selects the
  // per-order route, which hands the order number and both statuses to the adapters.
  CoordinatedOrderWriter writer(interim_->Writer(), mutations, mutations.get());
  auto written = writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete,
                                  From(orders::kStatusPickupReady));
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_TRUE(written->updated);
  EXPECT_EQ(written->status, orders::kStatusComplete);
  // One status write asks the gate once, so one binding is expected.
  EXPECT_EQ(binds_, 1);
  EXPECT_EQ(DashboardWrites(), 1u);
  // The shop's own status mutation re-reads the order from the partner API
  // after the dashboard wrote it.
  const std::vector<shoptest::Logged> requests = platform_->Requests();
  auto write = std::find_if(requests.begin(), requests.end(), [](const shoptest::Logged& r) {
    return r.path == shop::kDashboardWritePath;
  });
  ASSERT_NE(write, requests.end());
  // The search starts at the dashboard write, so a partner request logged before it would not
  // satisfy the check.
  EXPECT_TRUE(std::any_of(write, requests.end(), [](const shoptest::Logged& r) {
    return r.path.starts_with(shoptest::kPrefix);
  }));
}

TEST_F(MutationsTest, DryRunAndTestModeWriteThroughTheDashboardDirectly) {
  // Each pass turns on exactly one of the two reasons to bypass the gate: the first has dry run
  // without test mode, the second test mode without dry run.
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "test mode");
    test_mode_ = !dry_run;
    binds_ = 0;
    // The log would otherwise carry the first pass's write into the second, and the count of one
    // would fail.
    platform_->ClearRequests();
    auto mutations = std::make_shared<DashboardOrderMutations>(Pool(), dry_run);
    CoordinatedOrderWriter writer(interim_->Writer(), mutations, mutations.get());
    auto written = writer.SetStatus(c_, owner_, Number("A-101"), orders::kStatusManufactured,
                                    From(orders::kStatusInProcess));
    ASSERT_TRUE(written) << written.error().Message();
    EXPECT_EQ(DashboardWrites(), 1u);
    // No partner request and no binding together show that the shop's own status mutation did not
    // run.
    EXPECT_EQ(PartnerRequests(), 0u);
    EXPECT_EQ(binds_, 0);
  }
}

// A writer answering a fixed result or failure and keeping what it got.
class FixedWriter final : public orders::Writer {
 public:
  explicit FixedWriter(errs::Result<orders::StatusResult> answer) : answer_(std::move(answer)) {}
  errs::Result<orders::StatusResult> SetStatus(const ctx::Context&, const tenant::ID&,
                                               const orders::OrderNumber& number,
                                               orders::Status target,
                                               const orders::WriteOptions& options) override {
    got_number = number.String();
    got_target = target;
    got_template = options.mail_template_id;
    // Answers with a copy, so the same result can be given again; the got_ fields hold the latest
    // call only.
    return answer_;
  }
  std::string got_number;
  orders::Status got_target;
  std::string got_template;

 private:
  errs::Result<orders::StatusResult> answer_;
};

TEST_F(MutationsTest, ACoordinatedWriteAnswersExactlyTheWritersResultAndError) {
  // Sets changed and via_dashboard as well, so the comparison below would notice if a route
  // rebuilt the result and lost them.
  const orders::StatusResult dashboard{
      .updated = true, .status = orders::kStatusComplete, .changed = true, .via_dashboard = true};
  const errs::Error refused = errs::New("dashboard refused");
  const errs::Error bracket = errs::New("bracket failed");
  // A coordinator and its per-order coordination, as the wiring names them.
  struct Coordination {
    // Owns the object that per_order points into; per_order stays null for a coordinator that only
    // brackets whole writes.
    std::shared_ptr<orders::OrderMutationCoordinator> mutations;
    orders::OrderStatusMutationCoordinator* per_order = nullptr;
  };
  struct Case {
    std::string name;
    // A factory rather than a finished coordinator, so every run below gets a fresh one.
    std::function<Coordination()> coordinator;
  };
  const std::vector<Case> cases = {
      {"no coordinator", [] { return Coordination{}; }},
      {"plain coordinator",
       [] { return Coordination{std::make_shared<PlainCoordinator>(errs::Error{})}; }},
      {"dashboard mutations in dry run",
       [this] {
         auto dashboard = std::make_shared<DashboardOrderMutations>(Pool(), true);
         return Coordination{dashboard, dashboard.get()};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three cases take the three ways through SetStatus: straight to the writer, through
    // MutateOrders with the answer carried out of the callback, and through the per-order
    // mutation. Each is run with a good and a refused write.
    for (bool fails : {false, true}) {
      auto fixed = std::make_shared<FixedWriter>(
          fails ? errs::Result<orders::StatusResult>(errs::Fail(refused)) : dashboard);
      const Coordination coordination = c.coordinator();
      CoordinatedOrderWriter writer(fixed, coordination.mutations, coordination.per_order);
      orders::WriteOptions options;
      options.mail_template_id = "storno";
      auto written =
          writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, options);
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
  // The null per-order coordinator forces the plain bracket, which runs the write first and only
  // then reports its own failure.
  CoordinatedOrderWriter writer(std::make_shared<FixedWriter>(dashboard), failing, nullptr);
  auto written = writer.SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(errs::Is(written.error(), bracket));
  // The write was bracketed once and not tried again after the failure.
  EXPECT_EQ(failing->runs, 1);
}

TEST_F(MutationsTest, ThePartnerCancellerCancelsThroughTheBoundShopsPartnerAPI) {
  PartnerCanceller canceller(Pool());
  ASSERT_TRUE(canceller.CancelOrder(c_, owner_, Target("A-101"), {}));
  EXPECT_EQ(platform_->RequestsTo(std::string(shoptest::kPrefix) + "/orders/A-101/status").size(),
            1u);
  // The cancellation went to the partner API alone, without a dashboard write.
  EXPECT_EQ(DashboardWrites(), 0u);

  bind_fails_ = true;
  auto unbound = canceller.CancelOrder(c_, owner_, Target("A-100"), {});
  ASSERT_FALSE(unbound);
  EXPECT_TRUE(errs::Is(unbound.error(), kBindFailed));
  // Cleared so that the next cancellation gets past the binding and reaches the missing canceller.
  bind_fails_ = false;

  // The simulated shop has no partner cancellation.
  shop::Opened simulated = shop::Open(owner_, clock_.Func(), {.zone = clock::UTC()});
  ASSERT_NE(simulated.adapters, nullptr) << simulated.err.Message();
  // The pool view reads adapters_ at each binding, so the canceller built above now meets the
  // simulated shop.
  adapters_ = simulated.adapters;
  auto unsupported = canceller.CancelOrder(c_, owner_, Target("A-100"), {});
  EXPECT_EQ(orders::fixtures::CodeOf(unsupported), "order.cancel_unsupported");
}

}  // namespace
}  // namespace kalvento::integrations::shoppool::mutationtest
