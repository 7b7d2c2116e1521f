/*
 * Pins the behaviour of order numbers, order faults, the payment, prescription and channel words,
 * and the predicates of Order. Most tests walk a table of cases and name the current one with
 * SCOPED_TRACE. The predicate tests start from one confirmed pickup order and change a field at a
 * time, so that a changed answer can be put down to that field. The time tests use a fixed now and
 * move the creation time around it, down to single nanoseconds at the day boundaries.
 */
#include "internal/domain/orders/order.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using fixtures::CodeOf;
using fixtures::ErrorOf;

// Repeats whole pieces, so a multi-byte character is never cut: 64 of the emoji below make 256
// bytes but 128 UTF-16 units, exactly the longest number. An n of 0 or less gives an empty string.
std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ParseOrderNumberTest, TrimsAndChecksLengthEncodingAndControls) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Case {
    const char* name;
    std::string text;
    std::string number;     // when it parses
    std::string_view code;  // when it fails
    // The text the fault must carry. It stays empty for blank, too long and wrongly encoded input,
    // which is refused before the character loop that fills it in, and it is the trimmed text
    // otherwise.
    std::string value;
    std::int64_t count = 0;
  } cases[] = {
      {"blank each side", " A-1001 ", "A-1001", "", "", 0},
      {"tab and line separator at the ends",
       "\t\xE2\x80\xA8"
       "A-1\xE2\x80\xA9\t",
       "A-1", "", "", 0},
      {"no-break and ideographic space at the ends",
       "\xC2\xA0"
       "A-1\xE3\x80\x80",
       "A-1", "", "", 0},
      {"128 units", Repeat("x", 128), Repeat("x", 128), "", "", 0},
      {"64 emoji", Repeat(emoji, 64), Repeat(emoji, 64), "", "", 0},
      {"129 units", Repeat("x", 129), "", "validation.too_long", "", 129},
      {"64 emoji and one letter", Repeat(emoji, 64) + "x", "", "validation.too_long", "", 129},
      {"empty", "", "", "validation.malformed", "", 0},
      {"only white space", " \t\xE2\x80\xA8 ", "", "validation.malformed", "", 0},
      {"invalid byte",
       "A-\xFF"
       "1",
       "", "validation.malformed", "", 0},
      {"tab inside", " A-\t1 ", "", "validation.malformed", "A-\t1", 0},
      {"line separator inside",
       "A\xE2\x80\xA8"
       "1",
       "", "validation.malformed",
       "A\xE2\x80\xA8"
       "1",
       0},
      {"paragraph separator inside",
       "A\xE2\x80\xA9"
       "1",
       "", "validation.malformed",
       "A\xE2\x80\xA9"
       "1",
       0},
      {"delete inside",
       "A\x7F"
       "1",
       "", "validation.malformed",
       "A\x7F"
       "1",
       0},
      {"C1 control inside",
       "A\xC2\x9F"
       "1",
       "", "validation.malformed",
       "A\xC2\x9F"
       "1",
       0},
      {"nul inside",
       std::string("A\0"
                   "1",
                   3),
       "", "validation.malformed",
       std::string("A\0"
                   "1",
                   3),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = ParseOrderNumber(c.text);
    // An empty code marks a case that must parse; number is compared only there, the fault fields
    // only in the other branch.
    if (c.code.empty()) {
      ASSERT_TRUE(n) << n.error().Message();
      EXPECT_EQ(n->String(), c.number);
      continue;
    }
    ASSERT_FALSE(n);
    const OrderError e = ErrorOf(n.error());
    EXPECT_EQ(e.code.String(), c.code);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.count, c.count);
    // Faults other than too_long leave limit at its zero default, so a stray value would show up
    // here.
    EXPECT_EQ(e.limit, c.code == "validation.too_long" ? 128 : 0);
  }
}

// Fixes the order of two checks in ParseOrderNumber. Were the encoding tested before the length,
// the same bytes would give validation.malformed with a count of 0.
TEST(ParseOrderNumberTest, InvalidUtf8CountsOneUnitPerByteBeforeItIsRefused) {
  // 129 invalid bytes are too long before they are malformed.
  const auto n = ParseOrderNumber(std::string(129, '\xFF'));
  EXPECT_EQ(CodeOf(n), "validation.too_long");
  EXPECT_EQ(ErrorOf(n.error()).count, 129);
}

TEST(OrderErrorTest, TextsPerCode) {
  // Takes the text from the raised error and not from the OrderError itself, so that Raise is
  // covered along with Message.
  auto with = [](apperr::Code code, auto fill) {
    OrderError e(code);
    fill(e);
    return Raise(std::move(e)).Message();
  };
  // Leaves every field at its default, which shows that a text with a placeholder still comes out
  // whole: malformed without a value prints a pair of empty quotes.
  auto none = [](OrderError&) {};
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {with("order.too_many", [](OrderError& e) { e.count = 21, e.limit = 20; }),
       "orders: 21 orders exceed the ceiling of 20"},
      {with("order.not_found", [](OrderError& e) { e.value = "A-1"; }),
       "orders: \"A-1\" is unknown to the authoritative source"},
      {with("validation.required", none), "orders: no order was named"},
      {with("validation.too_long", [](OrderError& e) { e.count = 129, e.limit = 128; }),
       "orders: order number of 129 UTF-16 units exceeds 128"},
      {with("order.status_unknown", [](OrderError& e) { e.value = "NEW"; }),
       "orders: \"NEW\" is not an order status"},
      {with("validation.malformed", [](OrderError& e) { e.value = "A\t1"; }),
       "orders: \"A\\t1\" is not a usable order number"},
      {with("validation.malformed", none), "orders: \"\" is not a usable order number"},
      {with("order.source_mismatch", [](OrderError& e) { e.value = "A-1"; }),
       "orders: the source answered with a different order than \"A-1\""},
      {with("order.mail_unsupported", none),
       "orders: this order source cannot notify the customer"},
      {with("validation.out_of_range", [](OrderError& e) { e.count = 0, e.limit = 36500; }),
       "orders: minAgeDays 0 is outside [1, 36500]"},
      {with("order.cancel_unsupported", none), "orders: this order source cannot cancel an order"},
      {with("order.status_not_settable", [](OrderError& e) { e.to = kStatusCanceled; }),
       "orders: \"canceled\" may not be written by a station"},
      {with("order.status_transition_invalid",
            [](OrderError& e) { e.from = kStatusPickupReady, e.to = kStatusInProcess; }),
       "orders: an order in \"pickupready\" may not be moved to \"inprocess\""},
      {with("resource.conflict", none), "orders: resource.conflict"},
      {with("internal.error", none), "orders: internal.error"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(OrderErrorTest, IsFoundThroughWrappingAndJoining) {
  OrderError e("order.too_many");
  e.count = 21;
  // Two layers lie around the fault, and the plain error stands before it in the join, so the
  // search has to go on past a branch that holds no OrderError.
  const errs::Error wrapped =
      errs::Errorf("bulk: %w", errs::Join({errs::New("other"), Raise(std::move(e))}));
  const auto found = FindError(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, apperr::Code("order.too_many"));
  // The count shows that the fault found is the one raised, with its fields, and not just one of
  // the same code.
  EXPECT_EQ(found->count, 21);
  EXPECT_EQ(FindError(errs::New("plain")), nullptr);
}

TEST(PaymentPrescriptionChannelTest, WordsAndPredicates) {
  // Runs over all named codes and one on either side, 0 and 9, to cover the unset value and the
  // bounds check of the word table.
  const std::pair<PaymentStatus, std::string_view> payments[] = {
      {PaymentStatus(0), ""},
      {kPaymentOpen, "open"},
      {kPaymentReceived, "received"},
      {kPaymentBilled, "billed"},
      {kPaymentPaid, "paid"},
      {kPaymentUnpaid, "unpaid"},
      {kPaymentUnknown, ""},
      {kPaymentInitiated, "initiated"},
      {kPaymentCancelled, "cancelled"},
      {PaymentStatus(9), ""},
  };
  for (const auto& [p, word] : payments) {
    SCOPED_TRACE(static_cast<int>(p.code()));
    EXPECT_EQ(p.String(), word);
    // The expectation names the three constants because IsSettled compares a code range, 2 to 4;
    // renumbering a constant would break one without the other.
    EXPECT_EQ(p.IsSettled(), p == kPaymentReceived || p == kPaymentBilled || p == kPaymentPaid);
  }
  EXPECT_EQ(kPrescriptionOk.String(), "ok");
  EXPECT_EQ(kPrescriptionUnknown.String(), "");
  EXPECT_TRUE(kPrescriptionReceived.IsPresent());
  EXPECT_TRUE(kPrescriptionOk.IsPresent());
  EXPECT_FALSE(kPrescriptionOpen.IsPresent());
  EXPECT_FALSE(kPrescriptionUnknown.IsPresent());

  EXPECT_EQ(kChannelPickup.String(), "abholung");
  EXPECT_EQ(kChannelShipping.WireString(), "shipping");
  EXPECT_EQ(kChannelUnknown.String(), "unbekannt");
  // An unset channel and kChannelUnknown share the wire word but not the staff word, which is
  // empty here and "unbekannt" above.
  EXPECT_EQ(Channel().String(), "");
  EXPECT_EQ(Channel().WireString(), "unknown");
}

// The base order of the readiness test: the prescription is at hand and the payment is open, so
// its fulfilment evidence rests on the pickup channel alone.
Order ConfirmedPickup() {
  Order o = fixtures::MakeOrder("A-1001", kStatusConfirmed);
  o.channel = kChannelPickup;
  o.prescription = kPrescriptionOk;
  o.payment = kPaymentOpen;
  return o;
}

TEST(OrderPredicatesTest, ReadinessOfThePickupAndShippingVariants) {
  const Order pickup = ConfirmedPickup();
  EXPECT_TRUE(pickup.IsReady());
  EXPECT_TRUE(pickup.CanBatchPrint());
  // Ready and yet without need of approval: IsReady accepts pickup in place of a payment,
  // NeedsIntakeApproval insists on a settled one.
  EXPECT_FALSE(pickup.NeedsIntakeApproval());
  EXPECT_FALSE(pickup.IsWaitingForIntakeEvidence());

  // Only the channel changes. With the payment still open the evidence is gone, so the order turns
  // from ready to waiting.
  Order shipped = pickup;
  shipped.channel = kChannelShipping;
  EXPECT_FALSE(shipped.IsReady());
  EXPECT_TRUE(shipped.IsWaitingForIntakeEvidence());
  EXPECT_FALSE(shipped.NeedsIntakeApproval());

  // The settled payment supplies the evidence that shipping needs and also completes the
  // conditions for an approval.
  shipped.payment = kPaymentPaid;
  EXPECT_TRUE(shipped.IsReady());
  EXPECT_TRUE(shipped.NeedsIntakeApproval());
  EXPECT_FALSE(shipped.IsWaitingForIntakeEvidence());

  // On hold still counts as intake stage, so the approval question stays open, while readiness and
  // batch printing ask for particular statuses that a hold is not among.
  Order held = shipped;
  held.status = kStatusOnHoldMissingGoods;
  EXPECT_TRUE(held.NeedsIntakeApproval());
  EXPECT_FALSE(held.IsReady());
  EXPECT_FALSE(held.CanBatchPrint());

  for (Status s : {kStatusConfirmed, kStatusManufactured, kStatusPickupReady}) {
    SCOPED_TRACE(s);
    Order o = shipped;
    o.status = s;
    EXPECT_TRUE(o.CanBatchPrint());
    // A pending write overrides the rest: the same order could be batch printed one line earlier.
    o.status_pending = true;
    EXPECT_FALSE(o.IsReady());
    EXPECT_FALSE(o.CanBatchPrint());
  }
  // In process lies between the intake stage and the printable statuses and belongs to neither,
  // even with payment and prescription in place.
  Order in_process = shipped;
  in_process.status = kStatusInProcess;
  EXPECT_FALSE(in_process.CanBatchPrint());
  EXPECT_FALSE(in_process.IsIntakeStage());
}

TEST(OrderPredicatesTest, SourceDeliveryValuePrefersTheMethod) {
  Order o;
  o.delivery_type = "MACHINE";
  EXPECT_EQ(o.SourceDeliveryValue(), "MACHINE");
  o.delivery_method = "DHL";
  EXPECT_EQ(o.SourceDeliveryValue(), "DHL");
}

TEST(OrderPredicatesTest, AgeDaysRoundsTowardsMinusInfinityAndStalenessIsStrict) {
  using namespace std::chrono;
  // The odd 123 ns make the subtraction borrow. For an order 48 h less 1 ns old the remainders are
  // 123 and 124, so the difference of -1 takes a second from the whole part, leaving 172799 s and
  // thus 1 day.
  const clock::Instant now = sys_days(2026y / 3 / 10) + 9h + 123ns;
  Order o;
  EXPECT_EQ(o.AgeDays(now), std::nullopt);
  EXPECT_FALSE(o.IsStale(now, 1));

  struct Case {
    const char* name;
    // How long before now the order was created; a negative value puts the creation after now.
    nanoseconds before;
    std::int64_t days;
  } cases[] = {
      {"23:59", 23h + 59min, 0},
      {"24:00", 24h, 1},
      {"one hour ahead", -1h, -1},
      {"a nanosecond short of two days", 48h - 1ns, 1},
      {"a day and a nanosecond ahead", -(24h + 1ns), -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    o.created_at = now - c.before;
    // Plain integer division would give -1 for the last case: a day and a nanosecond ahead is
    // -86401 s with a remainder of 999999999 ns, which rounds down to -2.
    EXPECT_EQ(o.AgeDays(now), c.days);
  }

  // Exactly three days, 259200 s with no remainder, equals the threshold and is not stale; the
  // single nanosecond taken off below tips it over.
  o.created_at = now - 72h;
  EXPECT_FALSE(o.IsStale(now, 3));
  EXPECT_FALSE(o.IsStale(now, 0));
  EXPECT_FALSE(o.IsStale(now, -1));
  o.created_at -= 1ns;
  EXPECT_TRUE(o.IsStale(now, 3));
  EXPECT_FALSE(o.IsStale(now, 0));
  // Such a number of days could not be multiplied into seconds without overflow, so IsStale has to
  // answer before it multiplies.
  EXPECT_FALSE(o.IsStale(now, std::numeric_limits<std::int64_t>::max()));

  // The two ends of the instant range are further apart than a signed
  // nanosecond count reaches.
  o.created_at = clock::Instant(nanoseconds(std::numeric_limits<std::int64_t>::min() + 1));
  const clock::Instant late(nanoseconds(std::numeric_limits<std::int64_t>::max()));
  // The span is 18446744073 s and a fraction, which is 213503 whole days and 84873 s more; that
  // rest is why the order is also stale at 213503 days.
  EXPECT_EQ(o.AgeDays(late), 213503);
  EXPECT_TRUE(o.IsStale(late, 213503));
}

TEST(OrderPredicatesTest, AgeUnchangedUntilEndsWhereAgeOrStalenessFirstChanges) {
  using namespace std::chrono;
  const clock::Instant now = sys_days(2026y / 3 / 10) + 9h + 123ns;
  Order o;
  EXPECT_EQ(o.AgeUnchangedUntil(now), clock::Instant::max());
  struct Case {
    const char* name;
    nanoseconds before;
    nanoseconds unchanged;  // from now
  } cases[] = {
      {"an hour old", 1h, 23h},
      {"a day and a nanosecond old", 24h + 1ns, 24h - 1ns},
      {"a nanosecond short of a day", 24h - 1ns, 1ns},
      {"an hour ahead", -1h, 1h},
      {"on the boundary, stale a nanosecond later", 72h, 0ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the order an hour ahead, the elapsed -3600 s fall into day -1 at 82800 s, which leaves
    // 3600 s to the next boundary and so the expected 1 h.
    o.created_at = now - c.before;
    const clock::Instant until = o.AgeUnchangedUntil(now);
    EXPECT_EQ(until - now, c.unchanged);
    // Unchanged up to just before the end, changed at the end.
    const clock::Instant last = until == now ? now : until - 1ns;
    EXPECT_EQ(o.AgeDays(last), o.AgeDays(now));
    for (std::int64_t days : {0, 1, 2, 3}) EXPECT_EQ(o.IsStale(last, days), o.IsStale(now, days));
    bool changed = o.AgeDays(until + 1ns) != o.AgeDays(now);
    for (std::int64_t days : {1, 2, 3}) {
      // Staleness has to be asked as well: for the order exactly 72 h old the age is still 3 days
      // a nanosecond later, and only IsStale with 3 days flips.
      changed = changed || o.IsStale(until + 1ns, days) != o.IsStale(now, days);
    }
    EXPECT_TRUE(changed);
  }
  // No promise at the end of the range.
  EXPECT_EQ(o.AgeUnchangedUntil(clock::Instant::max()), clock::Instant::max());
}

}  // namespace
}  // namespace kalvento::domain::orders
