/*
 * Checks how the shop adapters turn a partner's order into the domain's order, the office row and
 * the station order, and how they pass reads, lists and status writes to an order source. The
 * mapping tests call the free functions directly with an order built by Numbered. The adapter
 * tests share one FakeSource between fixture and adapter: a test sets its orders, lists or errors
 * first, calls the adapter, then looks at both the result and what the source recorded. Errors are
 * compared by node when they must come through untouched, and by sentinel when the adapter has to
 * translate them.
 */
#include "internal/integrations/shop/adapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/change_status.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/stations/room_profile.h"
#include "internal/integrations/shop/adapters_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace adapterstest {

namespace orders = domain::orders;
namespace stations = domain::stations;
using adaptertest::FakeSource;
using adaptertest::Numbered;

// FakeSource ignores the pharmacy it is asked for, so its orders and lists answer for any id.
const tenant::ID kPharmacy = tenant::Parse("apotheke-1").value();

// Words are matched exactly: "Paid", "Ok" and " new " differ from known words in case or blanks
// and map to the unknown or unrecognised value. An unfamiliar word does not fail the order, so
// callers must be ready for those values. The delivery method is the shipping method when there is
// one, otherwise the raw delivery type, with its blanks kept, as in " pickup ".
TEST(OrderOfTest, MapsTheWordsOfEachTable) {
  struct Case {
    std::string name;
    std::string status, payment, prescription, delivery_type, shipping_method;
    orders::Status want_status;
    orders::PaymentStatus want_payment;
    orders::PrescriptionStatus want_prescription;
    orders::Channel want_channel;
    std::string want_method;
  };
  const std::vector<Case> cases = {
      {"exact words", "inprocess", "paid", "ok", "PICKUP", "", orders::kStatusInProcess,
       orders::kPaymentPaid, orders::kPrescriptionOk, orders::kChannelPickup, "PICKUP"},
      {"capital Paid has no word", "new", "Paid", "received", "DELIVERY", "Standard",
       orders::kStatusNew, orders::kPaymentUnknown, orders::kPrescriptionReceived,
       orders::kChannelShipping, "Standard"},
      {"gap in the payment numbers", "onhold_other", "initiated", "Ok", "machine", "",
       orders::kStatusOnHoldOther, orders::kPaymentInitiated, orders::kPrescriptionUnknown,
       orders::kChannelPickup, "machine"},
      {"cancelled payment, express", "canceled", "cancelled", "open", "Express", "",
       orders::kStatusCanceled, orders::kPaymentCancelled, orders::kPrescriptionOpen,
       orders::kChannelShipping, "Express"},
      {"blanks around the delivery type and status", " new ", "", "", " pickup ", "",
       orders::kStatusUnrecognised, orders::kPaymentUnknown, orders::kPrescriptionUnknown,
       orders::kChannelUnknown, " pickup "},
      {"capital status", "Confirmed", "unpaid", "", "courier", "", orders::kStatusUnrecognised,
       orders::kPaymentUnpaid, orders::kPrescriptionUnknown, orders::kChannelUnknown, "courier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The blanks around the number are deliberate: unlike the status words, the number is trimmed,
    // so " A-1 " must come out as "A-1".
    Order o = Numbered(" A-1 ", c.status);
    o.id = "shop-9";
    o.payment = c.payment;
    o.prescription = c.prescription;
    o.delivery_type = c.delivery_type;
    o.carrier.shipping_method = c.shipping_method;
    o.status_pending = true;
    auto got = OrderOf(o);
    // The loop reads through got below, so a failed mapping has to end the test here; the message
    // tells why it was refused.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->number.String(), "A-1");
    EXPECT_EQ(got->shop_id, "shop-9");
    EXPECT_TRUE(got->status_pending);
    EXPECT_EQ(got->status, c.want_status);
    EXPECT_EQ(got->payment, c.want_payment);
    EXPECT_EQ(got->prescription, c.want_prescription);
    EXPECT_EQ(got->channel, c.want_channel);
    EXPECT_EQ(got->delivery_method, c.want_method);
    EXPECT_EQ(got->delivery_type, c.delivery_type);
  }
}

// The number is the one field here whose bad content refuses the whole order. Blanks trim to
// nothing and a control character is malformed, while 129 characters are already too long.
// OfficeRowOf applies the same check as OrderOf.
TEST(OrderOfTest, RefusesAnUnusableNumber) {
  // Gives an empty string when the error carries no domain fault, so a wrong kind of error shows
  // up as a plain mismatch against the expected code.
  const auto code_of = [](const errs::Error& err) {
    auto fault = orders::FindError(err);
    return fault ? std::string(fault->code.String()) : std::string();
  };
  EXPECT_EQ(code_of(OrderOf(Numbered("  ")).error()), "validation.malformed");
  EXPECT_EQ(code_of(OfficeRowOf(Numbered("A\x01")).error()), "validation.malformed");
  EXPECT_EQ(code_of(OrderOf(Numbered(std::string(129, 'x'))).error()), "validation.too_long");
}

// The rules run in order: shipping method, then delivery type together with the carrier fields,
// then "unknown". With " express " and PICKUP the answer is "express", because the type is not
// consulted once the method has matched. Here case does not matter, unlike in OrderOf, and the
// method is trimmed and given in lower case.
TEST(OfficeDeliveryOfTest, TakesTheFirstRuleThatApplies) {
  struct Case {
    std::string name, shipping_method, delivery_type, carrier, delivery_service, want;
  };
  const std::vector<Case> cases = {
      {"shipping method wins over the type", " express ", "PICKUP", "", "", "express"},
      {"shipping method delivery", "Delivery", "PICKUP", "", "", "delivery"},
      {"shipping method expressplus", "EXPRESSPLUS", "", "", "", "expressplus"},
      {"machine type", "", "Machine", "", "", "machine"},
      {"DHL carrier is standard", "", "DELIVERY", "DHL", "", "standard"},
      {"express carrier", "", "DELIVERY", "", "DHL Express", "express"},
      {"shipping without carrier is standard", "", "STANDARD", "", "", "standard"},
      {"pickup type", "", "pickup", "", "", "pickup"},
      {"unknown type", "", "COURIER", "", "", "unknown"},
      {"no type at all", "", "", "", "", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh order, so a carrier field set for one case cannot decide the
    // next.
    Order o = Numbered("A-1");
    o.carrier.shipping_method = c.shipping_method;
    o.carrier.carrier = c.carrier;
    o.carrier.delivery_service = c.delivery_service;
    o.delivery_type = c.delivery_type;
    EXPECT_EQ(OfficeDeliveryOf(o), c.want);
  }
}

// The name built from the customer's first and last name wins over customer_name, which is filled
// with a different name so that a mix-up would show. The payment attribute is trimmed on the way.
TEST(OfficeRowOfTest, TakesTheCustomerAndValue) {
  Order o = Numbered("A-1", "new");
  o.customer = {.first_name = "Erika", .last_name = "Muster"};
  o.customer_name = "Someone Else";
  o.customer_city = "Köln";
  o.value = Num::Of(42.5);
  o.payment_attribute = "  invoice ";
  o.delivery_type = "DELIVERY";
  o.carrier.carrier = "DHL";
  auto row = OfficeRowOf(o);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->FullName(), "Erika Muster");
  EXPECT_EQ(row->city, "Köln");
  EXPECT_TRUE(row->value_known);
  EXPECT_EQ(row->value, 42.5);
  EXPECT_EQ(row->delivery, "standard");
  EXPECT_EQ(row->payment_attribute, "invoice");
  EXPECT_EQ(row->number.String(), "A-1");

  // A missing value gives 0 with value_known false. Readers must check the flag, since the 0 alone
  // cannot be told from an order that is really worth nothing.
  o.value = Num{};
  row = OfficeRowOf(o);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->value_known);
  EXPECT_EQ(row->value, 0);
}

// StationOrderOf returns a plain order and not a result: it has no way to refuse, so it keeps the
// number as it came, blanks included, where OrderOf trims and checks it. Payment, prescription and
// channel use the stations' own enums, while the reservation keeps the domain's order status.
TEST(StationOrderOfTest, UsesTheStationTablesAndLines) {
  Order o = Numbered(" A-1 ", "Confirmed");
  o.id = "id-1";
  o.customer = {.last_name = "Muster"};
  o.payment = "initiated";
  o.prescription = "received";
  o.delivery_type = "DELIVERY";
  o.carrier.delivery_service = "DHL Express";
  // Amounts become whole thousandths, rounded: 1.2345 gives 1235. The second line has no amount
  // and must stay in the list with 0 instead of being dropped. The slug becomes the product key.
  o.lines = {{.name = "Blüte A", .slug = "bluete-a", .pzn = "123", .amount = Num::Of(1.2345)},
             {.name = "Ohne Menge", .slug = "ohne"}};
  const stations::Order got = StationOrderOf(o);
  EXPECT_EQ(got.number, " A-1 ");
  EXPECT_EQ(got.id, "id-1");
  EXPECT_EQ(got.display_name, "Muster");
  EXPECT_EQ(got.reservation, orders::kStatusUnrecognised);
  EXPECT_EQ(got.payment, stations::PaymentStatus::kInitiated);
  EXPECT_EQ(got.prescription, stations::PrescriptionStatus::kReceived);
  EXPECT_EQ(got.channel, stations::Channel::kShipping);
  EXPECT_TRUE(got.express);
  EXPECT_EQ(got.delivery, "express");
  EXPECT_EQ(got.delivery_method, "DELIVERY");
  ASSERT_EQ(got.items.size(), 2u);
  EXPECT_EQ(got.items[0].product_key, "bluete-a");
  EXPECT_EQ(got.items[0].pzn, "123");
  EXPECT_EQ(got.items[0].product_id, "");
  EXPECT_EQ(got.items[0].grams.value(), 1235);
  EXPECT_EQ(got.items[1].grams.value(), 0);

  // Unmatched words fall to different defaults: the payment becomes kUnknown, the prescription
  // kNone. The delivery service still says "DHL Express", yet the order is no longer express,
  // because the machine type makes it a pickup.
  o.payment = "Paid";
  o.prescription = "nope";
  o.delivery_type = "machine";
  const stations::Order unset = StationOrderOf(o);
  EXPECT_EQ(unset.payment, stations::PaymentStatus::kUnknown);
  EXPECT_EQ(unset.prescription, stations::PrescriptionStatus::kNone);
  EXPECT_EQ(unset.channel, stations::Channel::kPickup);
  EXPECT_FALSE(unset.express);
}

// The sentinel is recognised at any depth it is tried at, bare or wrapped in another error, and is
// replaced as a whole: the outer "order.cancel_not_possible" does not survive in the message.
TEST(NotFoundAsDomainTest, AnswersTheDomainSentinel) {
  const errs::Error direct = NotFoundAsDomain(kErrOrderNotKnown);
  EXPECT_EQ(direct.Message(), "orders: not found");
  EXPECT_TRUE(errs::Is(direct, orders::kErrNotFound));
  const errs::Error wrapped =
      NotFoundAsDomain(apperr::New("order.cancel_not_possible").Wrap(kErrOrderNotKnown));
  EXPECT_EQ(wrapped.Message(), "orders: not found");
  EXPECT_TRUE(errs::Is(wrapped, orders::kErrNotFound));

  // Other errors must come back as the very same node, so that their code and causes stay intact
  // for the caller. An empty error stays empty and does not turn into "not found".
  const errs::Error other = apperr::New("partner.unreachable");
  EXPECT_EQ(NotFoundAsDomain(other).node(), other.node());
  EXPECT_FALSE(NotFoundAsDomain(errs::Error{}));
}

// Holds the source by shared pointer so that a test can still change it after the adapter was
// built. src_ must stay declared above adapter_, because members are initialised in that order and
// the adapter is built from src_.
class OrderAdapterTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSource> src_ = std::make_shared<FakeSource>();
  OrderAdapter adapter_{src_};
  const ctx::Context c_ = ctx::Background();
};

TEST_F(OrderAdapterTest, ReadsAndMapsOneOrder) {
  src_->orders["A-1"] = Numbered("A-1", "inprocess");
  auto number = orders::ParseOrderNumber("A-1");
  auto got = adapter_.Order(c_, kPharmacy, *number);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, orders::kStatusInProcess);

  // The source answers kErrOrderNotKnown for a number it does not hold; callers of the adapter
  // must see the domain's sentinel instead.
  auto missing = adapter_.Order(c_, kPharmacy, *orders::ParseOrderNumber("B-2"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errs::Is(missing.error(), orders::kErrNotFound));
  EXPECT_EQ(missing.error().Message(), "orders: not found");

  // A-1 is still stored, but a set read_error wins over it, so this call reaches the failure path.
  src_->read_error = apperr::New("partner.unreachable");
  auto failed = adapter_.Order(c_, kPharmacy, *number);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().node(), src_->read_error.node());
}

// One unusable row must not cost the whole list: the row with the blank number is left out, and
// A-1 and A-3 keep their order. The time and limit of the query reach the source unchanged, in a
// single request.
TEST_F(OrderAdapterTest, ListDropsRowsThatDoNotMapAndPassesTheQuery) {
  src_->lists[orders::kStatusNew.code()] = {Numbered("A-1", "new"), Numbered(" ", "new"),
                                            Numbered("A-3", "new")};
  const clock::Instant since = clock::Instant(std::chrono::seconds(1700000000));
  auto got = adapter_.OrdersByStatus(c_, kPharmacy, orders::kStatusNew,
                                     orders::Query{.updated_since = since, .limit = 5});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].number.String(), "A-1");
  EXPECT_EQ((*got)[1].number.String(), "A-3");
  ASSERT_EQ(src_->queries.size(), 1u);
  EXPECT_EQ(src_->queries[0].updated_since, since);
  EXPECT_EQ(src_->queries[0].limit, 5);

  // A failed listing has to stay an error. Answered as an empty list, it would look like a
  // pharmacy without new orders.
  src_->list_error = apperr::New("data.snapshot_cold");
  auto failed = adapter_.OrdersByStatus(c_, kPharmacy, orders::kStatusNew, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().node(), src_->list_error.node());
}

// Follows one write in both directions: the options must arrive in the source's StatusWrite, with
// shop_id as its id, and the source's outcome must come back as a StatusResult. The result's
// status is the one asked for, and changed is worked out from the outcome: updated and not
// simulated gives true.
TEST_F(OrderAdapterTest, WritesTheRequestAndReportsTheOutcome) {
  src_->outcome = {.cache_pending = true, .updated = true, .via_dashboard = true};
  orders::WriteOptions options;
  options.shop_id = "s-1";
  options.send_mail = true;
  options.mail_template_id = "t-1";
  options.mail_subject = "Betreff";
  options.from = orders::kStatusConfirmed;
  options.require_release = true;
  auto got = adapter_.SetStatus(c_, kPharmacy, *orders::ParseOrderNumber("A-1"),
                                orders::kStatusInProcess, options);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (orders::StatusResult{.cache_pending = true,
                                        .updated = true,
                                        .status = orders::kStatusInProcess,
                                        .changed = true,
                                        .via_dashboard = true}));
  ASSERT_EQ(src_->writes.size(), 1u);
  // These are references into the recorded writes. Use them before the next SetStatus, which
  // appends to the same vector and may move its elements.
  const auto& [number, write] = src_->writes[0];
  EXPECT_EQ(number, "A-1");
  EXPECT_EQ(write.to, orders::kStatusInProcess);
  EXPECT_EQ(write.from, orders::kStatusConfirmed);
  EXPECT_EQ(write.id, "s-1");
  EXPECT_TRUE(write.send_mail);
  EXPECT_EQ(write.mail_template_id, "t-1");
  EXPECT_EQ(write.mail_subject, "Betreff");

  // A test-mode write is acknowledged, never done: it says so and changed
  // nothing.
  src_->outcome = {.updated = true, .simulated = true};
  auto simulated = adapter_.SetStatus(c_, kPharmacy, *orders::ParseOrderNumber("A-1"),
                                      orders::kStatusInProcess, options);
  ASSERT_TRUE(simulated);
  EXPECT_EQ(*simulated, (orders::StatusResult{.updated = true,
                                              .status = orders::kStatusInProcess,
                                              .changed = false,
                                              .simulated = true}));

  // The not-known sentinel sits beneath another code here, so the write path has to look through
  // the wrapping, just as the read path translates the bare one.
  src_->write_error = apperr::New("order.cancel_not_possible").Wrap(kErrOrderNotKnown);
  auto missing = adapter_.SetStatus(c_, kPharmacy, *orders::ParseOrderNumber("A-1"),
                                    orders::kStatusInProcess, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errs::Is(missing.error(), orders::kErrNotFound));
}

// Runs the domain's ChangeStatus with the same adapter as reader and writer. No options are given,
// so the shop id and the from status in the write can come only from the order read first:
// "shop-id-7" and confirmed.
TEST_F(OrderAdapterTest, ChangeStatusWritesWithTheShopIdOfTheReadOrder) {
  Order o = Numbered("A-1", "confirmed");
  o.id = "shop-id-7";
  src_->orders["A-1"] = o;
  auto got = orders::ChangeStatus(c_, kPharmacy, adapter_, &adapter_,
                                  *orders::ParseOrderNumber("A-1"), orders::kStatusInProcess, {});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(src_->writes.size(), 1u);
  EXPECT_EQ(src_->writes[0].second.id, "shop-id-7");
  EXPECT_EQ(src_->writes[0].second.from, orders::kStatusConfirmed);
}

// Same arrangement as for the order adapter: the source is shared with the adapter and must be
// declared before it.
class RoomAdapterTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSource> src_ = std::make_shared<FakeSource>();
  RoomAdapter adapter_{src_};
  const ctx::Context c_ = ctx::Background();
};

// The order in which statuses are asked decides which copy of a repeated number wins. A-1 is
// listed under both; confirmed is asked first, so its copy stays and the one from new is dropped.
// The row without a number is dropped too, which leaves A-1 and B-2.
TEST_F(RoomAdapterTest, RoomOrdersHoldEachNumberOnceFromTheFirstStatusAsked) {
  Order first = Numbered("A-1", "confirmed");
  first.id = "from-confirmed";
  Order second = Numbered("A-1", "new");
  second.id = "from-new";
  src_->lists[orders::kStatusNew.code()] = {second, Numbered("", "new"), Numbered("B-2", "new")};
  src_->lists[orders::kStatusConfirmed.code()] = {first};

  auto got = adapter_.RoomOrders(c_, kPharmacy, stations::Room::kFilling,
                                 {orders::kStatusConfirmed, orders::kStatusNew});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].id, "from-confirmed");
  EXPECT_EQ((*got)[1].number, "B-2");
  // A room needs its complete lists, so the queries carry neither a limit nor a start time.
  for (const ListQuery& q : src_->queries) {
    EXPECT_EQ(q.limit, 0);
    EXPECT_EQ(q.updated_since, clock::Instant{});
  }
}

TEST_F(RoomAdapterTest, OfficeShowsOnlyOpenOrdersOfTheInbox) {
  // A source that lists whatever it holds under every status it is asked.
  const std::vector<Order> everything = {
      Numbered("A-1", "new"),  Numbered("A-2", "complete"),     Numbered("A-3", "canceled"),
      Numbered("A-4", "Paid"), Numbered("A-5", "onhold_other"), Numbered(" ", "new")};
  // Each list holds all six orders, so the adapter itself must filter and remove repeats. A-2 and
  // A-3 are closed, A-4 has a status that is not recognised and the last has no usable number; A-1
  // and A-5 remain, once each.
  for (orders::Status s : orders::AllStatuses()) src_->lists[s.code()] = everything;

  auto got = adapter_.OfficeOrders(c_, kPharmacy, clock::Instant{}, {});
  ASSERT_TRUE(got);
  std::vector<std::string> numbers;
  for (const orders::OfficeRow& row : *got) numbers.push_back(row.number.String());
  EXPECT_EQ(numbers, (std::vector<std::string>{"A-1", "A-5"}));
  // Compared before the second call, because the source goes on appending to listed. Equality also
  // fixes the order and rules out asking for a status twice.
  EXPECT_EQ(src_->listed, stations::InboxStatuses(stations::Room::kOffice));

  // The filter narrows the open orders further: of A-1 and A-5, only A-5 is on hold.
  orders::OfficeFilter only_held;
  only_held.status = orders::kStatusOnHoldOther;
  got = adapter_.OfficeOrders(c_, kPharmacy, clock::Instant{}, only_held);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].number.String(), "A-5");
}

// Both room reads must give up on a failed list and hand on the same error node, not a partial or
// empty answer.
TEST_F(RoomAdapterTest, ListFailuresPassUnchanged) {
  src_->list_error = apperr::New("data.snapshot_cold");
  auto rooms = adapter_.RoomOrders(c_, kPharmacy, stations::Room::kFilling, {orders::kStatusNew});
  ASSERT_FALSE(rooms);
  EXPECT_EQ(rooms.error().node(), src_->list_error.node());
  auto office = adapter_.OfficeOrders(c_, kPharmacy, clock::Instant{}, {});
  ASSERT_FALSE(office);
  EXPECT_EQ(office.error().node(), src_->list_error.node());
}

}  // namespace adapterstest
}  // namespace kalvento::integrations::shop
