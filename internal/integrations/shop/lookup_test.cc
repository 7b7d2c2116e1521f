/*
 * Exercises the order lookups and adapters against in-memory sources, so that each expected row,
 * code and unit can be traced to orders set up in the same test. HeldOrders answers for the
 * locally held side, Pages for the filtered page, and FakeSource for the authoritative reads. The
 * fixtures keep their source in a shared pointer and hand the code under test a pointer or
 * reference to it, so a test may change the source's contents between two calls. Where an error
 * must pass through unchanged, its node is compared rather than its code, because an error built
 * anew with the same code would not do.
 */
#include "internal/integrations/shop/lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/error.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/weighing/error.h"
#include "internal/integrations/shop/adapters_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace lookuptest {

namespace orders = domain::orders;
namespace weighing = domain::weighing;
using adaptertest::FakeSource;
using adaptertest::Numbered;

const tenant::ID kPharmacy = tenant::Parse("apotheke-1").value();

// Held orders answered as they are, or a failure.
class HeldOrders final : public OrderSnapshotSource, public LocalOrderDetails {
 public:
  // Only this read honours the error field; the two below answer from the orders whatever it
  // holds. The rows are copied into the result.
  errs::Result<std::vector<Order>> OrderSnapshots(const ctx::Context&, const tenant::ID&) override {
    if (error) return errs::Fail(error);
    return orders;
  }
  errs::Result<Order> LocalOrder(const ctx::Context&, const tenant::ID&,
                                 std::string_view number) override {
    // The first order with exactly this number wins. Case and surrounding blanks count, and a
    // number that is not held is a cold snapshot rather than an unknown order.
    for (const Order& o : orders) {
      if (o.number == number) return o;
    }
    return errs::Fail(apperr::New("data.snapshot_cold"));
  }
  errs::Result<std::vector<Order>> LocalReservationOrders(const ctx::Context&,
                                                          const tenant::ID&) override {
    return orders;
  }
  std::vector<Order> orders;
  errs::Error error;
};

// The status is always "new", and the default delivery type is the one the lookup test expects to
// see as channel "pickup".
Order Named(std::string number, std::string first, std::string last,
            std::string delivery_type = "PICKUP") {
  Order o = Numbered(std::move(number), "new");
  o.customer = {.first_name = std::move(first), .last_name = std::move(last)};
  o.delivery_type = std::move(delivery_type);
  return o;
}

// Keeps the order of the rows, so comparing the result with a list checks sorting and
// deduplication along with the matches.
std::vector<std::string> NumbersOf(const orders::LookupResult& r) {
  std::vector<std::string> out;
  for (const orders::LookupRow& row : r.orders) out.push_back(row.order_number);
  return out;
}

// The lookup keeps a raw pointer into held_, so held_ has to be declared first: members are built
// in declaration order and destroyed in reverse.
class LocalOrderLookupTest : public ::testing::Test {
 protected:
  std::shared_ptr<HeldOrders> held_ = std::make_shared<HeldOrders>();
  LocalOrderLookup lookup_{held_.get()};
  const ctx::Context c_ = ctx::Background();
};

TEST_F(LocalOrderLookupTest, FindsByNumberOrNameInAnyCase) {
  Order by_customer_name = Numbered("Z-9", "confirmed");
  by_customer_name.customer_name = "  Abel Wagner ";
  // The query becomes "ab". AB-1 matches by number, X-2 through "Labsal", X-4 through "Abt" and
  // Z-9 through its customer_name; Y-3 matches nowhere. "Abe" would match too, but its number is
  // blank and the row is dropped. The second AB-1 is a duplicate, and the first one's name is
  // kept. The delivery types cover three channels: "machine" is pickup, "Express" is shipping and
  // "courier" is unknown.
  held_->orders = {Named("AB-1", "Erika", "Muster", "machine"),
                   Named("X-2", "Gabi", "Labsal", "Express"),
                   Named("Y-3", "Otto", "Normal"),
                   by_customer_name,
                   Named("X-4", "Jo", "Abt", "courier"),
                   Named(" ", "Abe", "Leer"),
                   Named("AB-1", "Doppelt", "Ab")};

  auto got = lookup_.LookupOrders(c_, kPharmacy, "  AB ");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->truncated);
  EXPECT_EQ(NumbersOf(*got), (std::vector<std::string>{"AB-1", "X-2", "X-4", "Z-9"}));
  EXPECT_EQ(got->orders[0].name, "Erika Muster");
  EXPECT_EQ(got->orders[0].channel, "pickup");
  EXPECT_EQ(got->orders[0].reservation_status, "new");
  EXPECT_EQ(got->orders[1].channel, "shipping");
  EXPECT_EQ(got->orders[2].channel, "unknown");
  EXPECT_EQ(got->orders[3].name, "Abel Wagner");
  EXPECT_EQ(got->orders[3].reservation_status, "confirmed");

  // A query of blanks alone is a success without rows, not a match on everything.
  auto blanks = lookup_.LookupOrders(c_, kPharmacy, "   ");
  ASSERT_TRUE(blanks);
  EXPECT_TRUE(blanks->orders.empty());
}

TEST_F(LocalOrderLookupTest, ExactNumbersFirstThenByteOrder) {
  // Lower-cased, AB-1 equals the query and leads. The other two merely contain it and follow by
  // their bytes, 'a' before 'x'.
  held_->orders = {Named("xab-1x", "", ""), Named("ab-10", "", ""), Named("AB-1", "", "")};
  auto got = lookup_.LookupOrders(c_, kPharmacy, "ab-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(NumbersOf(*got), (std::vector<std::string>{"AB-1", "ab-10", "xab-1x"}));
}

TEST_F(LocalOrderLookupTest, AnswersAtMostFiftyRows) {
  // Both sides of the limit: 50 matches fit exactly and are not truncated, while 60 are cut to 50
  // and flagged. The numbers start at Q-100 so that they are distinct and equally long.
  for (int n : {50, 60}) {
    SCOPED_TRACE(n);
    held_->orders.clear();
    for (int i = 0; i < n; ++i)
      held_->orders.push_back(Named("Q-" + std::to_string(100 + i), "", ""));
    auto got = lookup_.LookupOrders(c_, kPharmacy, "q-");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->orders.size(), 50u);
    EXPECT_EQ(got->truncated, n > 50);
  }
}

TEST_F(LocalOrderLookupTest, Refusals) {
  EXPECT_FALSE(lookup_.LookupOrders(c_, tenant::ID{}, "a"));

  // A missing source matters only once there is something to search for: "a" is refused as cold,
  // yet the blank query still succeeds.
  LocalOrderLookup without(nullptr);
  EXPECT_TRUE(
      apperr::HasCode(without.LookupOrders(c_, kPharmacy, "a").error(), "data.snapshot_cold"));
  EXPECT_TRUE(without.LookupOrders(c_, kPharmacy, " "));

  held_->error = apperr::New("partner.unreachable");
  auto failed = lookup_.LookupOrders(c_, kPharmacy, "a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().node(), held_->error.node());

  // The error is cleared and a matching order put in place, so the cancelled context is the only
  // thing left that can make this lookup fail.
  held_->error = {};
  held_->orders = {Named("A-1", "", "")};
  auto [cancelled, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto ended = lookup_.LookupOrders(cancelled, kPharmacy, "a");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(errs::Is(ended.error(), ctx::kCanceled));
}

TEST(SelectTargetedTest, ProvesOneOrder) {
  const auto with_id = [](std::string number, std::string id) {
    Order o = Numbered(std::move(number));
    o.id = std::move(id);
    return o;
  };
  struct Case {
    std::string name;
    std::vector<Order> rows;
    bool more;
    std::string want_code;  // empty: success; "-": not known
  };
  // The limit is 15 rows: 16 are refused even though each carries the right number, while 15 of
  // one id pass. Numbers are compared as text, so A-01 is another order than A-1. Repeated rows
  // count as one order only when they share an id that is not empty; two rows without ids stay
  // ambiguous. A single matching row is not enough while more pages follow.
  const std::vector<Case> cases = {
      {"16 rows of the number", std::vector<Order>(16, with_id("A-1", "x")), false,
       "order.source_mismatch"},
      {"a row of another number",
       {with_id("A-1", "x"), with_id("A-01", "x")},
       false,
       "order.source_mismatch"},
      {"one row and more pages", {with_id("A-1", "x")}, true, "order.ambiguous"},
      {"two rows without id", {with_id("A-1", ""), with_id("A-1", "")}, false, "order.ambiguous"},
      {"two rows of two ids", {with_id("A-1", "x"), with_id("A-1", "y")}, false, "order.ambiguous"},
      {"no row", {}, false, "-"},
      {"two rows of one id", {with_id("A-1", "x"), with_id("A-1", "x")}, false, ""},
      {"15 rows of one id", std::vector<Order>(15, with_id("A-1", "x")), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SelectTargeted(c.rows, c.more, "A-1");
    if (c.want_code.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->id, "x");
    } else if (c.want_code == "-") {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().node(), kErrOrderNotKnown.node());
    } else {
      ASSERT_FALSE(got);
      // The parsed code is dereferenced unchecked, so an error code written in the table has to be
      // well formed.
      EXPECT_TRUE(apperr::HasCode(got.error(), *apperr::ParseCode(c.want_code)));
    }
  }
}

// Answers the same page to each request and records the numbers asked for, which lets a test show
// that a refusal happened before the source was reached.
class Pages final : public TargetedSource {
 public:
  errs::Result<FilteredPage> OrderPage(const ctx::Context&, const tenant::ID&,
                                       const orders::OrderNumber& number) override {
    asked.push_back(number.String());
    return page;
  }
  FilteredPage page;
  std::vector<std::string> asked;
};

TEST(LookupOrderTest, AsksOnePageAndSelects) {
  Pages pages;
  const ctx::Context c = ctx::Background();
  const orders::OrderNumber number = *orders::ParseOrderNumber("A-1");
  EXPECT_TRUE(
      apperr::HasCode(LookupOrder(c, tenant::ID{}, pages, number).error(), "tenant.unknown"));
  EXPECT_TRUE(apperr::HasCode(LookupOrder(c, kPharmacy, pages, orders::OrderNumber{}).error(),
                              "validation.required"));
  // Neither the empty tenant nor the empty number got as far as the source.
  EXPECT_TRUE(pages.asked.empty());

  Order o = Numbered("A-1");
  o.id = "i";
  pages.page.rows = {o};
  auto got = LookupOrder(c, kPharmacy, pages, number);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, "i");
  EXPECT_EQ(pages.asked, (std::vector<std::string>{"A-1"}));
}

class AuthoritativeTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSource> src_ = std::make_shared<FakeSource>();
  // Holds a reference to the object src_ owns, so src_ must stay declared above it. Copies of the
  // reader given to adapters refer to the same source.
  AuthoritativeReader reader_{*src_};
  const ctx::Context c_ = ctx::Background();
};

TEST_F(AuthoritativeTest, ReadsTheSourceAndFillsOnlyAMissingId) {
  Order own = Numbered("A-1");
  own.id = "own";
  src_->orders["A-1"] = own;
  src_->orders["B-2"] = Numbered("B-2");
  EXPECT_EQ(reader_.StatusChange(c_, kPharmacy, "A-1", "given")->id, "own");
  EXPECT_EQ(reader_.StatusChange(c_, kPharmacy, "B-2", "given")->id, "given");
  // The id given to StatusChange was put on the returned order alone: a later read of B-2 has none
  // again.
  EXPECT_EQ(reader_.Invoice(c_, kPharmacy, "B-2")->id, "");
  EXPECT_TRUE(apperr::HasCode(reader_.Details(c_, kPharmacy, "").error(), "validation.required"));
  // Three reads for four calls, since the empty number is refused before the source is asked. B-2
  // appears twice because no answer is reused.
  EXPECT_EQ(src_->reads, (std::vector<std::string>{"A-1", "B-2", "B-2"}));
}

TEST_F(AuthoritativeTest, BatchProductionOrders) {
  // The capital C is deliberate input: status names are matched by case, so "Confirmed" comes out
  // as unrecognised.
  Order o = Numbered("A-1", "Confirmed");
  o.customer = {.first_name = "Erika", .last_name = "Muster"};
  o.lines = {{.name = "Blüte", .slug = "bluete", .pzn = "1", .amount = Num::Of(5)},
             {.name = "Ohne", .slug = "ohne"}};
  src_->orders["A-1"] = o;
  BatchProductionAdapter adapter(reader_);

  auto got = adapter.Order(c_, kPharmacy, " A-1 ");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->number, "A-1");
  EXPECT_EQ(got->status, orders::kStatusUnrecognised);
  EXPECT_EQ(got->customer.FullName(), "Erika Muster");
  ASSERT_EQ(got->items.size(), 2u);
  // An amount of 5 arrives as 5000, a factor of 1000. The line without an amount stays in the list
  // with 0 instead of being dropped.
  EXPECT_EQ(got->items[0].grams, 5000);
  EXPECT_EQ(got->items[0].product_key, "bluete");
  EXPECT_EQ(got->items[1].grams, 0);

  // An empty number, an unknown order and a number with a control character all give the same
  // not-found error. A failing source must not be folded into it, which the read after the loop
  // checks.
  for (std::string_view number : {"", "B-2", "A\x01"}) {
    auto missing = adapter.Order(c_, kPharmacy, number);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().node(), domain::batchproduction::kErrOrderNotFound.node());
  }
  src_->read_error = apperr::New("partner.unreachable");
  EXPECT_EQ(adapter.Order(c_, kPharmacy, "A-1").error().node(), src_->read_error.node());
}

TEST_F(AuthoritativeTest, ShipmentsCarryTheCarrierAddressAndFixedWeight) {
  Order express = Numbered("A-1");
  express.carrier.delivery_service = "DHL Express";
  express.delivery = {.name = "Erika Muster", .city = "Köln"};
  src_->orders["A-1"] = express;
  src_->orders["B-2"] = Numbered("B-2");
  ShipmentAdapter adapter(reader_);

  auto got = adapter.Shipment(c_, kPharmacy, "A-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->carrier, domain::shipping::Carrier::kDHLExpress);
  EXPECT_EQ(got->address.city, "Köln");
  EXPECT_EQ(got->weight_grams, 995);
  EXPECT_TRUE(got->authoritative);
  // An order that names no delivery service still yields a shipment, with an unknown carrier. The
  // empty number keeps its validation code here, unlike in the batch production adapter.
  EXPECT_EQ(adapter.Shipment(c_, kPharmacy, "B-2")->carrier, domain::shipping::Carrier::kUnknown);
  EXPECT_TRUE(apperr::HasCode(adapter.Shipment(c_, kPharmacy, "").error(), "validation.required"));
}

class WeighingAdapterTest : public ::testing::Test {
 protected:
  WeighingAdapterTest() {
    Order o = Numbered("A-01", "inprocess");
    o.customer = {.first_name = "Erika", .last_name = "Muster"};
    o.lines = {{.name = "Blüte",
                .thc = "22%",
                .pzn = "1",
                .kind = domain::inventory::Kind::kFlower,
                .amount = Num::Of(1.5)},
               {.name = "Öl", .kind = domain::inventory::Kind::kExtract}};
    src_->orders["A-1"] = o;  // answered under another number than asked
    src_->orders["A-01"] = o;
    held_->orders = {o};
  }
  // Dereferences the parse result unchecked, so pass only text that is a valid order number.
  static weighing::OrderNumber Number(std::string_view text) {
    return *weighing::ParseOrderNumber(text);
  }

  std::shared_ptr<FakeSource> src_ = std::make_shared<FakeSource>();
  std::shared_ptr<HeldOrders> held_ = std::make_shared<HeldOrders>();
  const ctx::Context c_ = ctx::Background();
};

TEST_F(WeighingAdapterTest, RefusesAnotherOrdersNumberWithAndWithoutACheck) {
  int checks = 0;
  const OrderCheck count = [&](const ctx::Context&, const tenant::ID&, const orders::Order&) {
    ++checks;
    return errs::Result<void>{};
  };
  const WeighingAdapter plain(*src_);
  // WithOrderCheck returns a new adapter over the same source and leaves plain without a check, so
  // the loop can compare the two.
  const WeighingAdapter checked = plain.WithOrderCheck(count);
  for (const weighing::OrderSource* adapter :
       std::vector<const weighing::OrderSource*>{&plain, &checked}) {
    auto got = adapter->Order(c_, kPharmacy, Number("A-1"));
    ASSERT_FALSE(got);
    auto fault = orders::FindError(got.error());
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->code, apperr::Code("order.source_mismatch"));
  }
  // The number is compared before the check runs, so a check never sees an order answered under
  // another number. A-01 agrees and runs it once.
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(checked.Order(c_, kPharmacy, Number("A-01")));
  EXPECT_EQ(checks, 1);
}

TEST_F(WeighingAdapterTest, MapsLinesAndFailures) {
  std::vector<std::unique_ptr<weighing::OrderSource>> adapters;
  adapters.push_back(std::make_unique<WeighingAdapter>(*src_));
  adapters.push_back(std::make_unique<LocalWeighingAdapter>(held_));
  // The authoritative and the local adapter must map the same order alike, so one set of
  // expectations serves both.
  for (const auto& adapter : adapters) {
    auto got = adapter->Order(c_, kPharmacy, Number("A-01"));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->number.String(), "A-01");
    EXPECT_EQ(got->customer.FullName(), "Erika Muster");
    ASSERT_EQ(got->items.size(), 2u);
    EXPECT_EQ(got->items[0].kind, weighing::Kind::kFlower);
    EXPECT_EQ(got->items[0].thc, "22%");
    EXPECT_TRUE(got->items[0].target_stated);
    // 1.5 becomes 1500 milligrams. The second line has no amount and is marked as having no stated
    // target, which keeps it apart from a target of zero.
    EXPECT_EQ(got->items[0].target.Milligrams(), 1500);
    EXPECT_EQ(got->items[1].kind, weighing::Kind::kExtract);
    EXPECT_FALSE(got->items[1].target_stated);
    EXPECT_EQ(got->items[1].batch_number, "");
  }
  auto unknown = WeighingAdapter(*src_).Order(c_, kPharmacy, Number("B-2"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errs::Is(unknown.error(), weighing::kErrOrderUnknown));

  const errs::Error refused = apperr::New("resource.conflict");
  // The temporary adapter is gone after this statement, but the new one refers to the source
  // itself and remains usable.
  const WeighingAdapter refusing = WeighingAdapter(*src_).WithOrderCheck(
      [&](const ctx::Context&, const tenant::ID&, const orders::Order&) -> errs::Result<void> {
        return errs::Fail(refused);
      });
  EXPECT_EQ(refusing.Order(c_, kPharmacy, Number("A-01")).error().node(), refused.node());
}

}  // namespace lookuptest
}  // namespace kalvento::integrations::shop
