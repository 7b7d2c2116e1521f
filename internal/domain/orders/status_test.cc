/*
 * Pins the status table and the rules built on it by comparing them with expectations written out
 * by hand. The first tests cover properties and the conversion between codes and words, the later
 * ones the faults of ParseStatus and CheckTransition, including the details each fault carries.
 * Cases run in loops under a trace, so a failure names the row it came from.
 */
#include "internal/domain/orders/status.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using fixtures::CodeOf;
using fixtures::ErrorOf;

// The table is repeated here on purpose as literal values, so a changed word or flag in the
// implementation fails until this copy is changed too. Besides the twelve known codes it holds the
// edges: 0, 13, 14 and 255. Codes 13 and 14 differ in one column only, as the unrecognised status
// still reserves stock.
TEST(StatusTest, WordsAndPropertiesFollowTheStatusTable) {
  struct Row {
    std::uint8_t code;
    std::string_view word;
    bool known, settable, dashboard, fulfilled, terminal, on_hold, reserves;
  } rows[] = {
      {0, "", false, false, false, false, false, false, false},
      {1, "new", true, false, false, false, false, false, true},
      {2, "confirmed", true, false, false, false, false, false, true},
      {3, "inprocess", true, true, false, false, false, false, true},
      {4, "manufactured", true, true, false, false, false, false, true},
      {5, "pickupready", true, true, false, false, false, false, true},
      {6, "delivered", true, true, true, true, false, false, false},
      {7, "complete", true, true, true, true, true, false, false},
      {8, "canceled", true, false, true, false, true, false, false},
      {9, "onhold_feedback", true, true, false, false, false, true, true},
      {10, "onhold_doc_feedback", true, true, false, false, false, true, true},
      {11, "onhold_missing_goods", true, true, false, false, false, true, true},
      {12, "onhold_other", true, true, false, false, false, true, true},
      {13, "", false, false, false, false, false, false, true},
      {14, "", false, false, false, false, false, false, false},
      {255, "", false, false, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.code));
    const Status s(r.code);
    EXPECT_EQ(s.String(), r.word);
    EXPECT_EQ(s.IsKnown(), r.known);
    EXPECT_EQ(s.IsSettable(), r.settable);
    EXPECT_EQ(s.RequiresDashboard(), r.dashboard);
    EXPECT_EQ(s.IsFulfilled(), r.fulfilled);
    EXPECT_EQ(s.IsTerminal(), r.terminal);
    EXPECT_EQ(s.IsOnHold(), r.on_hold);
    EXPECT_EQ(s.ReservesStock(), r.reserves);
  }
}

// Round trip: each code from 1 to 12 gives a word that classifies back to the same status. Text
// that matches no word gives 13 rather than an error.
TEST(StatusTest, AllStatusesWalkTheTwelveInCodeOrderAndClassifyNeverFails) {
  const auto all = AllStatuses();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].code(), i + 1);
    EXPECT_EQ(ClassifyStatus(all[i].String()), all[i]);
  }
  // Codes 0 and 13 also have an empty word, but they have no table row, so empty text matches
  // nothing and becomes 13, not 0.
  EXPECT_EQ(ClassifyStatus(""), kStatusUnrecognised);
  EXPECT_EQ(ClassifyStatus("NEW"), kStatusUnrecognised);
  EXPECT_EQ(ClassifyStatus("shipped"), kStatusUnrecognised);
}

TEST(ParseStatusTest, TakesOnlyTheExactWord) {
  EXPECT_EQ(ParseStatus("onhold_other"), kStatusOnHoldOther);
  EXPECT_EQ(ParseStatus("new"), kStatusNew);
  for (std::string_view bad : {"NEW", " new", "new ", "", "cancelled"}) {
    SCOPED_TRACE(bad);
    const auto r = ParseStatus(bad);
    // Must be an ASSERT: it leaves the test before the error of a successful result is read below.
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r), "order.status_unknown");
    // The rejected input comes back unchanged, spaces and case included.
    EXPECT_EQ(ErrorOf(r.error()).value, bad);
  }
  EXPECT_EQ(ParseStatus("NEW").error().Message(), "orders: \"NEW\" is not an order status");
}

// Some pairs break two rules at once, and their expected code fixes which check answers first.
// Complete to complete, for instance, is refused although a repeated status is otherwise allowed.
TEST(CheckTransitionTest, FollowsTheRuleInItsOrder) {
  struct Case {
    Status from;
    Status to;
    std::string_view code;  // empty when allowed
  } cases[] = {
      {kStatusConfirmed, kStatusManufactured, ""},
      {kStatusNew, kStatusPickupReady, ""},
      {kStatusPickupReady, kStatusInProcess, "order.status_transition_invalid"},
      {kStatusDelivered, kStatusDelivered, ""},
      {kStatusDelivered, kStatusPickupReady, "order.status_transition_invalid"},
      {kStatusComplete, kStatusComplete, "order.status_transition_invalid"},
      {kStatusComplete, kStatusOnHoldOther, "order.status_transition_invalid"},
      {kStatusCanceled, kStatusInProcess, "order.status_transition_invalid"},
      {kStatusNew, kStatusCanceled, "order.status_not_settable"},
      {kStatusInProcess, kStatusConfirmed, "order.status_not_settable"},
      // The target is checked before the source's finality.
      {kStatusCanceled, kStatusNew, "order.status_not_settable"},
      {kStatusManufactured, kStatusOnHoldFeedback, ""},
      {kStatusOnHoldFeedback, kStatusOnHoldOther, ""},
      {kStatusOnHoldOther, kStatusInProcess, ""},
      {kStatusOnHoldOther, kStatusComplete, ""},
      {kStatusUnrecognised, kStatusInProcess, "order.status_unknown"},
      {kStatusNone, kStatusInProcess, "order.status_unknown"},
      {kStatusInProcess, Status(14), "order.status_unknown"},
  };
  for (const Case& c : cases) {
    // Streams both statuses with their codes and words, such as "2 (confirmed) -> 4
    // (manufactured)".
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    const auto r = CheckTransition(c.from, c.to);
    if (c.code.empty()) {
      // The message is evaluated only when the expectation fails, so the error is not read from a
      // successful result.
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r);
    const OrderError e = ErrorOf(r.error());
    EXPECT_EQ(e.code.String(), c.code);
    EXPECT_EQ(e.from, c.from);
    EXPECT_EQ(e.to, c.to);
    // The value follows the target: complete to onhold_other carries "onhold_other", and a target
    // of 14, which has no word, carries an empty value.
    EXPECT_EQ(e.value, c.to.String());
  }
}

}  // namespace
}  // namespace kalvento::domain::orders
