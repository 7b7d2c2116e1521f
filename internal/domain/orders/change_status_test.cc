/*
 * These tests pin down the order of the checks in ChangeStatus and what finally reaches the
 * source. The fakes count reads and record writes, so a test can show not just that a request was
 * refused but how far it got. Most tests go through the fixture's Change, which names no
 * from-order setter; the last test passes the source in both roles.
 */
#include "internal/domain/orders/change_status.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using fixtures::CodeOf;
using fixtures::ErrorOf;
using fixtures::FakeSource;
using fixtures::FakeSourceFromOrder;
using fixtures::MakeOrder;
using fixtures::Number;
using fixtures::Pharmacy;

class ChangeStatusTest : public ::testing::Test {
 protected:
  // Files the order under its own number. A test that wants the source to answer with a different
  // order fills the map directly.
  void Put(Order o) { source.orders[o.number.String()] = std::move(o); }
  errs::Result<StatusResult> Change(std::string_view number, Status target,
                                    WriteOptions options = {}) {
    return ChangeStatus(ctx::Background(), Pharmacy(), source, nullptr, Number(number), target,
                        std::move(options));
  }

  FakeSource source;
};

TEST_F(ChangeStatusTest, RefusesBeforeReadingInStepOrder) {
  // The order exists and could be changed, so the refusals below come from the arguments and not
  // from a missing order.
  Put(MakeOrder("A-1", kStatusConfirmed));
  EXPECT_FALSE(ChangeStatus(ctx::Background(), tenant::ID(), source, nullptr, Number("A-1"),
                            kStatusInProcess, {}));
  EXPECT_EQ(CodeOf(ChangeStatus(ctx::Background(), Pharmacy(), source, nullptr, OrderNumber(),
                                kStatusInProcess, {})),
            "validation.malformed");
  struct Case {
    Status target;
    std::string_view code;
  } cases[] = {
      {kStatusNone, "order.status_unknown"},
      {kStatusUnrecognised, "order.status_unknown"},
      {kStatusNew, "order.status_not_settable"},
      {kStatusConfirmed, "order.status_not_settable"},
      {kStatusCanceled, "order.status_not_settable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto r = Change("A-1", c.target);
    const OrderError e = ErrorOf(r.error());
    EXPECT_EQ(e.code.String(), c.code);
    // The error carries the refused target both as a status and as text.
    EXPECT_EQ(e.to, c.target);
    EXPECT_EQ(e.value, c.target.String());
  }
  // No case reached the source: the tenant, the number and the target are all checked before the
  // read.
  EXPECT_EQ(source.reads, 0);
  EXPECT_TRUE(source.writes.empty());
}

TEST_F(ChangeStatusTest, ReadFailuresAndMismatchedOrPendingOrders) {
  const auto unknown = Change("A-404", kStatusInProcess);
  EXPECT_EQ(CodeOf(unknown), "order.not_found");
  EXPECT_EQ(ErrorOf(unknown.error()).value, "A-404");

  const errs::Error offline = errs::New("shop: platform unreachable");
  source.read_error = offline;
  const auto failed = Change("A-1", kStatusInProcess);
  // A read failure other than not-found is handed back as it is, without an orders code around it.
  EXPECT_EQ(failed.error(), offline);
  // Clears the failure, so that the next reads answer from the orders map again.
  source.read_error = {};

  // A source that answers with another order.
  source.orders["A-2"] = MakeOrder("A-3", kStatusConfirmed);
  const auto other = Change("A-2", kStatusInProcess);
  EXPECT_EQ(CodeOf(other), "order.source_mismatch");
  // The error names the number asked for, A-2, and not the number A-3 that the source returned.
  EXPECT_EQ(ErrorOf(other.error()).value, "A-2");

  Order pending = MakeOrder("A-4", kStatusConfirmed);
  // In-process would otherwise be a valid step from confirmed, as another test here shows, so the
  // pending mark is what causes the conflict.
  pending.status_pending = true;
  Put(pending);
  EXPECT_EQ(CodeOf(Change("A-4", kStatusInProcess)), "resource.conflict");
  // The target check comes first.
  EXPECT_EQ(CodeOf(Change("A-4", kStatusConfirmed)), "order.status_not_settable");
  EXPECT_TRUE(source.writes.empty());
}

TEST_F(ChangeStatusTest, TransitionThenReleaseGuardThenUnchanged) {
  Put(MakeOrder("A-1", kStatusManufactured));
  Put(MakeOrder("A-2", kStatusComplete));
  Put(MakeOrder("A-3", kStatusPickupReady));
  int guarded = 0;
  const errs::Error not_released = errs::New("release: preparation not released");
  errs::Error guard_answer;
  WriteOptions opts;
  // Each call copies opts, but the guard refers to guarded and guard_answer by reference. Changing
  // guard_answer later therefore changes what the next call gets, without setting the guard again.
  opts.release_guard = [&](const ctx::Context&, const tenant::ID& t,
                           const OrderNumber& n) -> errs::Result<void> {
    ++guarded;
    EXPECT_EQ(t, Pharmacy());
    // A-2 is left out because its request is refused before the guard could be asked.
    EXPECT_TRUE(n == Number("A-1") || n == Number("A-3"));
    if (guard_answer) return errs::Fail(guard_answer);
    return {};
  };

  // Manufactured again: the guard runs, then the answer is unchanged.
  const auto again = Change("A-1", kStatusManufactured, opts);
  ASSERT_TRUE(again);
  StatusResult unchanged;
  unchanged.updated = true;
  unchanged.status = kStatusManufactured;
  EXPECT_EQ(*again, unchanged);
  EXPECT_EQ(guarded, 1);

  guard_answer = not_released;
  // The status already matches, yet the guard's refusal wins, because the guard is asked before
  // the unchanged answer is given.
  EXPECT_EQ(Change("A-1", kStatusManufactured, opts).error(), not_released);
  EXPECT_EQ(guarded, 2);

  // Complete again is refused by the transition rule before the guard.
  opts.require_release = true;
  EXPECT_EQ(CodeOf(Change("A-2", kStatusComplete, opts)), "order.status_transition_invalid");
  EXPECT_EQ(CodeOf(Change("A-3", kStatusInProcess, opts)), "order.status_transition_invalid");
  // The count is still two although require_release is on, so neither invalid transition asked the
  // guard.
  EXPECT_EQ(guarded, 2);
  // Required release runs for other targets too.
  EXPECT_EQ(Change("A-3", kStatusDelivered, opts).error(), not_released);
  EXPECT_EQ(guarded, 3);
  // Not required and not manufactured: no guard.
  opts.require_release = false;
  // The guard would still refuse here, so success shows that it was not asked.
  EXPECT_TRUE(Change("A-3", kStatusDelivered, opts));
  EXPECT_EQ(guarded, 3);
  // Of the six requests in this test, the last alone reached the source as a write.
  ASSERT_EQ(source.writes.size(), 1U);
}

TEST_F(ChangeStatusTest, WritesWithFromAndClearsMailFieldsWithoutAMail) {
  Put(MakeOrder("A-1", kStatusConfirmed));
  WriteOptions opts;
  opts.shop_id = "shop-77";
  opts.mail_template_id = "ORDER_IN_PROCESS";
  opts.mail_subject = "Betreff";
  opts.mail_text = "Text";
  opts.skip_intake_approval = true;
  const errs::Result<StatusResult> written = Change("A-1", kStatusInProcess, opts);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->changed);
  ASSERT_EQ(source.writes.size(), 1U);
  // Refers to an entry inside the recorded writes, so it is read before the next change adds
  // another.
  const WriteOptions& sent = source.writes[0].options;
  // The test never sets from; the value comes from the status of the order that was read.
  EXPECT_EQ(sent.from, kStatusConfirmed);
  EXPECT_EQ(sent.shop_id, "shop-77");
  EXPECT_TRUE(sent.skip_intake_approval);
  EXPECT_EQ(sent.mail_template_id, "");
  EXPECT_EQ(sent.mail_subject, std::nullopt);
  EXPECT_EQ(sent.mail_text, std::nullopt);

  // A blind copy alone is a mail: the fields stay.
  opts.send_bcc = true;
  ASSERT_TRUE(Change("A-1", kStatusInProcess, opts));
  EXPECT_EQ(source.writes[1].options.mail_template_id, "ORDER_IN_PROCESS");
  EXPECT_EQ(source.writes[1].options.mail_subject, "Betreff");
  EXPECT_EQ(source.writes[1].options.mail_text, "Text");

  // The write's failure comes back unchanged.
  const errs::Error refused = errs::Errorf("shop: %w", kErrWriteRefused);
  source.write_error = refused;
  EXPECT_EQ(Change("A-1", kStatusInProcess).error(), refused);
}

TEST(ChangeStatusFromOrderTest, ASourceThatWritesFromTheOrderIsReadOnce) {
  FakeSourceFromOrder source;
  Order o = MakeOrder("A-1", kStatusOnHoldOther);
  o.shop_id = "shop-1";
  source.orders["A-1"] = o;
  // The same object is passed as the source to read from and as the setter to write through.
  const auto written = ChangeStatus(ctx::Background(), Pharmacy(), source, &source, Number("A-1"),
                                    kStatusDelivered, {});
  ASSERT_TRUE(written);
  // The setter is given the order already read, so the one read covers both the checks and the
  // write.
  EXPECT_EQ(source.reads, 1);
  ASSERT_EQ(source.writes.size(), 1U);
  EXPECT_TRUE(source.writes[0].from_order);
  EXPECT_EQ(source.writes[0].options.from, kStatusOnHoldOther);

  // Offered but not named: the write goes by number.
  source.writes.clear();
  source.orders["A-1"].status = kStatusOnHoldOther;
  // The object still has the from-order ability, but the null pointer decides: ChangeStatus goes
  // by its argument and does not probe the source for it.
  ASSERT_TRUE(ChangeStatus(ctx::Background(), Pharmacy(), source, nullptr, Number("A-1"),
                           kStatusDelivered, {}));
  ASSERT_EQ(source.writes.size(), 1U);
  EXPECT_FALSE(source.writes[0].from_order);
}

}  // namespace
}  // namespace kalvento::domain::orders
