/*
 * These tests run bulk cancellation against fakes and check both the outcomes and the order of the
 * steps around them. The journalling doubles write to one shared Journal, so a single list of
 * events shows how coordinator, cache invalidation, pause and cancellation interleave.
 * CancelOrdersTest wires these doubles into CancelDeps, and each test replaces the parts it is
 * about. PlanCancel and CancelRoute are tested directly, without the fixture.
 */
#include "internal/domain/orders/cancel.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using fixtures::CodeOf;
using fixtures::ErrorOf;
using fixtures::FakeCanceller;
using fixtures::Number;
using fixtures::Pharmacy;

std::vector<CancelTarget> Targets(std::initializer_list<std::string_view> numbers) {
  std::vector<CancelTarget> out;
  for (std::string_view n : numbers) {
    // The shop identifier is derived from the number, so A-1 gets "shop-A-1", and a test can tell
    // which entry of a repeated number was kept.
    out.push_back({n.empty() ? OrderNumber() : Number(n), "shop-" + std::string(n)});
  }
  return out;
}

std::vector<std::string> NumbersOf(const std::vector<CancelOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const CancelOutcome& o : outcomes) out.push_back(o.number.String());
  return out;
}

// Records what happens around the canceller, in order.
struct Journal {
  std::vector<std::string> events;
};

// Brackets the work with a start and an end event, so cancellations made inside the bracket show
// up between the two.
class JournalMutations : public OrderMutationCoordinator {
 public:
  explicit JournalMutations(Journal& j) : journal_(j) {}
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID&,
                                  const Work& work) override {
    journal_.events.push_back("mutate-orders");
    // A failure of its own returns before the work runs, so the journal shows the start event
    // without an end and nothing is cancelled.
    if (own_error) return errs::Fail(own_error);
    auto r = work(c);
    // The end event is written whether or not the work succeeded, and the work's result is passed
    // on as it is.
    journal_.events.push_back("mutate-orders-end");
    return r;
  }
  errs::Error own_error;

 protected:
  Journal& journal_;
};

// Offers both kinds of coordination in one object. It inherits the bracketing MutateOrders, so a
// run that wrongly took that way would leave "mutate-orders" in the journal.
class JournalStatusMutations final : public JournalMutations,
                                     public OrderStatusMutationCoordinator {
 public:
  using JournalMutations::JournalMutations;
  errs::Result<StatusResult> MutateOrderStatus(const ctx::Context& c, const tenant::ID&,
                                               const OrderNumber& number, Status from, Status to,
                                               const StatusWork& work) override {
    journal_.events.push_back("mutate-status " + number.String());
    EXPECT_EQ(from, kStatusNone);
    EXPECT_EQ(to, kStatusCanceled);
    auto r = work(c);
    // Failed work leaves no entry, so the size of results counts the orders whose work succeeded.
    if (r) results.push_back(*r);
    return r;
  }
  std::vector<StatusResult> results;
};

class JournalInvalidator final : public OrderInvalidator {
 public:
  explicit JournalInvalidator(Journal& j) : journal_(j) {}
  errs::Result<void> InvalidateOrders(const ctx::Context&, const tenant::ID&) override {
    journal_.events.push_back("invalidate");
    // The event is recorded before the error is returned, so even a failed invalidation appears in
    // the journal.
    if (error) return errs::Fail(error);
    return {};
  }
  errs::Error error;

 private:
  Journal& journal_;
};

// Journals each cancellation as it happens, then hands it to the fake.
class JournalCanceller final : public Canceller {
 public:
  JournalCanceller(Journal& j, std::shared_ptr<FakeCanceller> inner)
      : journal_(j), inner_(std::move(inner)) {}
  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& tenant,
                                 const CancelTarget& target,
                                 const CancelOptions& options) override {
    journal_.events.push_back("cancel " + target.number.String());
    return inner_->CancelOrder(c, tenant, target, options);
  }

 private:
  Journal& journal_;
  std::shared_ptr<FakeCanceller> inner_;
};

class CancelOrdersTest : public ::testing::Test {
 protected:
  CancelOrdersTest() {
    // The members are initialised before this body runs, so journal and canceller already exist
    // here. The wrapper shares the fake, which lets tests set failures and read calls through
    // canceller.
    deps.canceller = std::make_shared<JournalCanceller>(journal, canceller);
    deps.sleep = [this](const ctx::Context&, std::chrono::nanoseconds d) -> errs::Result<void> {
      // The pause arrives in nanoseconds: 400 ms is 400,000,000 ns, and dividing by 1,000,000
      // gives the "400ms" the tests expect. Nothing really waits.
      journal.events.push_back("sleep " + std::to_string(d.count() / 1'000'000) + "ms");
      return {};
    };
  }
  CancelRun Cancel(std::vector<CancelTarget> targets, CancelOptions options = {}) {
    return CancelOrders(ctx::Background(), Pharmacy(), deps, {std::move(targets), options});
  }

  Journal journal;
  std::shared_ptr<FakeCanceller> canceller = std::make_shared<FakeCanceller>();
  CancelDeps deps;
};

TEST(PlanCancelTest, DedupesKeepingTheFirstShopIdAndRefusesBadLists) {
  auto targets = Targets({"A-1", "A-2"});
  // The repeated A-1 carries another shop identifier, so the check below can tell that the first
  // entry won.
  targets.push_back({Number("A-1"), "later"});
  const auto plan = PlanCancel(targets);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 2U);
  EXPECT_EQ((*plan)[0].shop_id, "shop-A-1");

  EXPECT_EQ(CodeOf(PlanCancel({})), "validation.required");
  EXPECT_EQ(CodeOf(PlanCancel(Targets({"A-1", ""}))), "validation.malformed");
  std::vector<CancelTarget> many;
  // C-0 to C-20 are 21 distinct numbers, one more than a request may hold.
  for (int i = 0; i < 21; ++i) many.push_back({Number("C-" + std::to_string(i)), ""});
  const auto too_many = PlanCancel(many);
  EXPECT_EQ(CodeOf(too_many), "order.too_many");
  EXPECT_EQ(ErrorOf(too_many.error()).count, 21);
}

TEST_F(CancelOrdersTest, RefusalsBeforeAnyCancellation) {
  // A default tenant identifier fails validation, which comes before the targets and the canceller
  // are looked at.
  CancelRun bad_tenant =
      CancelOrders(ctx::Background(), tenant::ID(), deps, {Targets({"A-1"}), {}});
  EXPECT_TRUE(errs::Is(bad_tenant.err, tenant::kErrInvalidIdentifier));

  std::vector<CancelTarget> many;
  for (int i = 0; i < 21; ++i) many.push_back({Number("C-" + std::to_string(i)), ""});
  CancelRun too_many = Cancel(many);
  EXPECT_EQ(CodeOf(too_many.err), "order.too_many");
  EXPECT_TRUE(too_many.result.outcomes.empty());
  // The list is refused as a whole: the first 20 orders are not cancelled before the limit is
  // noticed.
  EXPECT_TRUE(canceller->calls.empty());

  deps.canceller = nullptr;
  EXPECT_EQ(CodeOf(Cancel(Targets({"A-1"})).err), "order.cancel_unsupported");
}

TEST_F(CancelOrdersTest, PausesOnlyBetweenOrdersAndAFailureDoesNotEndTheRun) {
  CancelRun single = Cancel(Targets({"A-1"}));
  EXPECT_FALSE(single.err);
  // One order takes no pause, neither before nor after it.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"cancel A-1"}));

  journal.events.clear();
  const errs::Error refused = errs::New("shop: order already shipped");
  // The failure is set for the middle order, so the test can see that the run both pauses after it
  // and goes on to A-3.
  canceller->failures["A-2"] = refused;
  CancelRun three = Cancel(Targets({"A-1", "A-2", "A-3"}));
  EXPECT_FALSE(three.err);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"cancel A-1", "sleep 400ms", "cancel A-2",
                                                      "sleep 400ms", "cancel A-3"}));
  EXPECT_EQ(NumbersOf(three.result.outcomes), (std::vector<std::string>{"A-1", "A-2", "A-3"}));
  // Three outcomes but two cancellations: the count leaves out A-2, which is still listed with its
  // error.
  EXPECT_EQ(three.result.cancelled, 2);
  EXPECT_TRUE(three.result.outcomes[0].cancelled);
  EXPECT_FALSE(three.result.outcomes[0].err);
  EXPECT_FALSE(three.result.outcomes[1].cancelled);
  EXPECT_EQ(three.result.outcomes[1].err, refused);
}

TEST_F(CancelOrdersTest, AContextCancelledInThePauseEndsTheRunWithTheOutcomesSoFar) {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // This pause cancels the context and answers the context's error. The first pause falls between
  // A-1 and A-2, so A-1 is done and A-2 is never started.
  deps.sleep = [&](const ctx::Context& sc, std::chrono::nanoseconds) -> errs::Result<void> {
    cancel();
    return errs::Fail(sc.Err());
  };
  const auto targets = Targets({"A-1", "A-2", "A-3"});
  CancelRun run = CancelOrders(c, Pharmacy(), deps, {targets, {}});
  EXPECT_EQ(run.err, ctx::kCanceled);
  EXPECT_EQ(NumbersOf(run.result.outcomes), (std::vector<std::string>{"A-1"}));
  EXPECT_EQ(run.result.cancelled, 1);
  ASSERT_EQ(canceller->calls.size(), 1U);

  // The targets never attempted, as a route names them.
  const auto planned = PlanCancel(targets);
  ASSERT_TRUE(planned);
  // Three planned targets less one outcome leave two never attempted. The subtraction works
  // because each attempt, failed or not, adds one outcome.
  EXPECT_EQ(planned->size() - run.result.outcomes.size(), 2U);
}

TEST_F(CancelOrdersTest, MailFieldsAreDroppedWithoutAMail) {
  CancelOptions opts;
  opts.mail_template_id = "CANCEL";
  opts.mail_subject = "Storno";
  opts.mail_text = "Text";
  CancelRun plain = Cancel(Targets({"A-1"}), opts);
  ASSERT_FALSE(plain.err);
  // This refers to an entry inside the fake's record of calls, so it is read before the next run
  // adds another entry.
  const CancelOptions& sent = canceller->calls[0].options;
  EXPECT_EQ(sent.mail_template_id, "");
  EXPECT_EQ(sent.mail_subject, std::nullopt);
  EXPECT_EQ(sent.mail_text, std::nullopt);
  EXPECT_EQ(canceller->calls[0].target.shop_id, "shop-A-1");

  // Only the blind copy is switched on, with send_mail still false. That is enough for the same
  // fields to reach the canceller.
  opts.send_bcc = true;
  CancelRun bcc = Cancel(Targets({"A-1"}), opts);
  ASSERT_FALSE(bcc.err);
  EXPECT_EQ(canceller->calls[1].options.mail_template_id, "CANCEL");
  EXPECT_EQ(canceller->calls[1].options.mail_text, "Text");
}

TEST_F(CancelOrdersTest, CoordinationModes) {
  auto invalidator = std::make_shared<JournalInvalidator>(journal);
  deps.invalidator = invalidator;
  // An empty sleep function makes the run skip its pauses, which keeps sleep events out of the
  // journals compared below.
  deps.sleep = nullptr;

  // Per-order coordination: each order is its own status mutation and the
  // cache is left to the coordinator.
  auto per_order = std::make_shared<JournalStatusMutations>(journal);
  deps.mutations = per_order;
  // The pointer refers to the same object that mutations holds. Both have to be set for the run to
  // choose per-order coordination.
  deps.status_mutations = per_order.get();
  // This failure stays set for the rest of the test, which is why the later runs use A-1 and A-3.
  canceller->failures["A-2"] = errs::New("shop: refused");
  CancelRun coordinated = Cancel(Targets({"A-1", "A-2"}));
  EXPECT_FALSE(coordinated.err);
  EXPECT_EQ(coordinated.result.cancelled, 1);
  // No "invalidate" appears although an invalidator is set, and A-2 is attempted after its own
  // claim.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"mutate-status A-1", "cancel A-1",
                                                      "mutate-status A-2", "cancel A-2"}));
  // A-2 failed inside its work, so A-1 alone produced a status result.
  ASSERT_EQ(per_order->results.size(), 1U);
  StatusResult done;
  done.updated = true;
  done.changed = true;
  done.status = kStatusCanceled;
  EXPECT_EQ(per_order->results[0], done);

  // A plain coordinator brackets the whole run.
  journal.events.clear();
  auto whole = std::make_shared<JournalMutations>(journal);
  deps.mutations = whole;
  // With the per-order pointer cleared, the run falls back to the bracket. Left set, it would
  // still be preferred over the plain coordinator.
  deps.status_mutations = nullptr;
  CancelRun bracketed = Cancel(Targets({"A-1", "A-3"}));
  EXPECT_FALSE(bracketed.err);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"mutate-orders", "cancel A-1", "cancel A-3",
                                                      "mutate-orders-end"}));
  // Its own failure is the run's, with nothing cancelled.
  journal.events.clear();
  whole->own_error = errs::New("internal: order cache could not be dropped");
  CancelRun refused = Cancel(Targets({"A-1"}));
  // The coordinator's error becomes the error of the run and not an outcome, since no order was
  // reached.
  EXPECT_EQ(refused.err, whole->own_error);
  EXPECT_TRUE(refused.result.outcomes.empty());

  // Without a coordinator the cache is dropped first; a failure there
  // cancels nothing.
  journal.events.clear();
  deps.mutations = nullptr;
  CancelRun invalidated = Cancel(Targets({"A-1"}));
  EXPECT_FALSE(invalidated.err);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"invalidate", "cancel A-1"}));
  journal.events.clear();
  invalidator->error = errs::New("cache: unavailable");
  // The fake still holds the calls of the earlier runs, so the test compares with the count taken
  // here instead of with zero.
  const std::size_t calls = canceller->calls.size();
  CancelRun stale = Cancel(Targets({"A-1", "A-3"}));
  EXPECT_EQ(stale.err, invalidator->error);
  EXPECT_TRUE(stale.result.outcomes.empty());
  EXPECT_EQ(canceller->calls.size(), calls);
}

TEST_F(CancelOrdersTest, EachOrderRunsInsideTheHoldWhoseErrorIsTheOutcome) {
  const errs::Error held = errs::New("stations: order held by another station");
  // The list records each request for the hold, including the refused one, while the fake's calls
  // show which orders got through.
  std::vector<std::string> holds;
  deps.hold = [&](const ctx::Context& c, const OrderNumber& n,
                  const Work& work) -> errs::Result<void> {
    holds.push_back(n.String());
    // Refusing without calling work is how a hold keeps an order from being cancelled.
    if (n == Number("A-2")) return errs::Fail(held);
    return work(c);
  };
  CancelRun run = Cancel(Targets({"A-1", "A-2"}));
  // A refused hold fails just its own order: the run has no error, and the refusal is found in the
  // second outcome.
  EXPECT_FALSE(run.err);
  EXPECT_EQ(holds, (std::vector<std::string>{"A-1", "A-2"}));
  ASSERT_EQ(canceller->calls.size(), 1U);
  EXPECT_EQ(run.result.outcomes[1].err, held);
  EXPECT_EQ(run.result.cancelled, 1);
}

TEST(CancelRouteTest, MailsGoToTheDashboardPlainCancellationsToThePartnerApi) {
  auto authorised = std::make_shared<FakeCanceller>();
  auto dashboard = std::make_shared<FakeCanceller>();
  CancelRoute route(authorised, dashboard);
  const CancelTarget target{Number("A-1"), ""};
  CancelOptions plain;
  CancelOptions bcc;
  bcc.send_bcc = true;
  CancelOptions mail;
  mail.send_mail = true;

  ASSERT_TRUE(route.CancelOrder(ctx::Background(), Pharmacy(), target, plain));
  ASSERT_TRUE(route.CancelOrder(ctx::Background(), Pharmacy(), target, bcc));
  ASSERT_TRUE(route.CancelOrder(ctx::Background(), Pharmacy(), target, mail));
  EXPECT_EQ(authorised->calls.size(), 1U);
  // The blind copy and the mail make two calls to the dashboard, and the plain cancellation makes
  // the one call to the partner.
  EXPECT_EQ(dashboard->calls.size(), 2U);

  // Without a dashboard, a blind copy is refused and not sent to the partner, which would drop the
  // mail silently.
  CancelRoute partner_only(authorised, nullptr);
  EXPECT_EQ(CodeOf(partner_only.CancelOrder(ctx::Background(), Pharmacy(), target, bcc)),
            "order.mail_unsupported");
  EXPECT_FALSE(route.CancelOrder(ctx::Background(), tenant::ID(), target, plain));
  // The tenant is checked before a canceller is chosen, so the partner's count is still one from
  // the plain call above.
  EXPECT_EQ(authorised->calls.size(), 1U);
}

}  // namespace
}  // namespace kalvento::domain::orders
