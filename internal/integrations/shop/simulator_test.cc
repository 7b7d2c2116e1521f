/*
 * Checks the simulator through its public operations against a small fixed state whose odd entries
 * each exercise one rule: a padded number, an unknown status word, a missing creation time. Most
 * tests build a fresh simulator from that state, so writes in one test never reach another.
 * Failures are matched by error code and, where two causes share a code, by the wrapped sentinel.
 * The last test runs reads and writes from several threads and then compares the final answers
 * with each other.
 */
#include "internal/integrations/shop/simulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/domain/orders/source.h"
#include "internal/integrations/shop/fingerprint.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"

namespace kalvento::integrations::shop {
namespace {

namespace inventory = domain::inventory;
namespace orders = domain::orders;
using std::chrono::hours;

const tenant::ID kOwner = tenant::MustParse("apotheke-a");
// A fixed instant keeps every creation time and range in these tests independent of the real
// clock.
const clock::Instant kT0 = *clock::ParseRFC3339("2025-03-03T00:00:00Z");

// Every order gets exactly one line and one shipment, so a line count of 1 shows the full form and
// an empty list shows the list form.
Order OrderOf(std::string number, std::string status, clock::Instant created = kT0) {
  Order o;
  o.number = std::move(number);
  o.status = std::move(status);
  o.created_at = created;
  o.customer = {.first_name = "Erika", .last_name = "Muster"};
  o.lines = {{.name = "Blüte", .slug = "b", .amount = Num::Of(5), .price_per_gram = Num::Of(9)}};
  o.shipments = {{"T1", "dhl"}};
  return o;
}

// The order of entries matters, because tests index into results by position. N-4 has no creation
// time, " N-5 " is stored with its padding, and N-6 carries a word that is no known status. N-5
// and N-6 take the default creation time, the same as N-1.
State SmallState() {
  State s;
  s.orders = {OrderOf("N-1", "confirmed", kT0),
              OrderOf("N-2", "confirmed", kT0 + hours(1)),
              OrderOf("N-3", "complete", kT0 + hours(2)),
              OrderOf("N-4", "confirmed", {}),
              OrderOf(" N-5 ", "new"),
              OrderOf("N-6", "neu")};
  s.products = {{.id = "p1", .name = "Eins"}, {.id = "p2", .name = "Zwei"}};
  s.lots["p1"] = {{.charge = "L1", .remaining = inventory::Grams(5000), .remaining_known = true},
                  {.charge = "L2", .remaining = inventory::Grams(1000)}};
  s.platforms["p1"] = {{.platform = "nord", .online = true}};
  return s;
}

// The clock is a constant lambda because the constructor demands one.
std::unique_ptr<Simulator> Sim(const State& s = SmallState()) {
  auto sim = NewSimulator(kOwner, s, [] { return kT0; });
  EXPECT_TRUE(sim) << sim.error().Message();
  return sim ? std::move(*sim) : nullptr;
}

bool Has(const errs::Error& err, apperr::Code code) { return apperr::HasCode(err, code); }

const ctx::Context kBg = ctx::Background();

TEST(SimulatorTest, NewRefusesAnInvalidOwnerAndAMissingClock) {
  EXPECT_FALSE(NewSimulator(tenant::ID{}, State{}, [] { return kT0; }));
  auto no_clock = NewSimulator(kOwner, State{}, nullptr);
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().Message(), "shop: the simulator needs a clock");
}

TEST(SimulatorTest, EveryOperationChecksContextThenTenant) {
  auto sim = Sim();
  auto [cancelled, cancel] = ctx::WithCancel(kBg);
  cancel();
  // Both the context and the pharmacy are wrong here, so getting the cancellation back proves that
  // the context is checked first.
  auto r = sim->Products(cancelled, tenant::MustParse("apotheke-b"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), cancelled.Err()));

  auto foreign = sim->Order(kBg, tenant::MustParse("apotheke-b"), "N-1");
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(Has(foreign.error(), "tenant.unknown"));
  EXPECT_TRUE(errs::Is(foreign.error(), kErrForeignPharmacy));

  auto empty = sim->OrderSnapshots(kBg, tenant::ID{});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(Has(empty.error(), "tenant.unknown"));
  // The zero id shares its code with the foreign one, so only the absent sentinel shows that it
  // was refused for another reason.
  EXPECT_FALSE(errs::Is(empty.error(), kErrForeignPharmacy));
}

TEST(SimulatorTest, OrdersByStatusListsInStateOrderWithoutLines) {
  auto sim = Sim();
  // Three orders are confirmed, so the limit of 2 really cuts the list and N-4 is the one left
  // out.
  auto two = sim->OrdersByStatus(kBg, kOwner, orders::kStatusConfirmed, {.limit = 2});
  ASSERT_TRUE(two) << two.error().Message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].number, "N-1");
  EXPECT_EQ((*two)[1].number, "N-2");
  EXPECT_TRUE((*two)[0].lines.empty());
  EXPECT_TRUE(clock::IsZero((*two)[0].lines_read_at));
  // The list form still carries the full order's fingerprint.
  EXPECT_EQ(IntakeFingerprint((*two)[0]), IntakeFingerprint(SmallState().orders[0]));
  // Without a limit N-1, N-2 and N-4 come back; a missing creation time does not keep an order out
  // of a status list.
  EXPECT_EQ(sim->OrdersByStatus(kBg, kOwner, orders::kStatusConfirmed, {})->size(), 3u);

  for (orders::Status bad : {orders::kStatusNone, orders::kStatusUnrecognised}) {
    auto r = sim->OrdersByStatus(kBg, kOwner, bad, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Has(r.error(), "order.status_unknown"));
  }
  // The status itself is known, so the refusal can only come from the updated_since filter.
  auto since = sim->OrdersByStatus(kBg, kOwner, orders::kStatusOnHoldOther, {.updated_since = kT0});
  ASSERT_FALSE(since);
  EXPECT_TRUE(Has(since.error(), "order.filter_unsupported"));
}

TEST(SimulatorTest, OrderFindsTheTrimmedNumberOnly) {
  auto sim = Sim();
  auto padded = sim->Order(kBg, kOwner, "  N-2 ");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->number, "N-2");
  EXPECT_EQ(padded->lines.size(), 1u);
  // Both spellings of N-5 fail: the request is trimmed to "N-5", which does not equal the stored "
  // N-5 ". Blank texts fail the same way as a number that no order has.
  for (const char* number : {" N-5 ", "N-5", "", "   ", "N-9"}) {
    SCOPED_TRACE(number);
    auto r = sim->Order(kBg, kOwner, number);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), kErrOrderNotKnown));
    EXPECT_FALSE(sim->LocalOrder(kBg, kOwner, number));
  }
}

TEST(SimulatorTest, OrderPage) {
  auto sim = Sim();
  auto empty = sim->OrderPage(kBg, kOwner, orders::OrderNumber{});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(Has(empty.error(), "validation.required"));
  auto found = sim->OrderPage(kBg, kOwner, *orders::ParseOrderNumber("N-3"));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->rows.size(), 1u);
  EXPECT_EQ(found->rows[0].lines.size(), 1u);
  EXPECT_FALSE(found->has_more);
  // A well-formed number that no order has is a successful empty page; only the zero number is an
  // error.
  auto none = sim->OrderPage(kBg, kOwner, *orders::ParseOrderNumber("N-9"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());
}

TEST(SimulatorTest, SetStatus) {
  auto sim = Sim();
  auto done = sim->SetStatus(kBg, kOwner, " N-1 ", {.to = orders::kStatusComplete});
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(*done, StatusOutcome{.updated = true});
  auto complete = sim->OrdersByStatus(kBg, kOwner, orders::kStatusComplete, {});
  // N-1 joins N-3, which was complete from the start. N-1 comes first because lists follow the
  // state's order, not the order of the writes.
  ASSERT_EQ(complete->size(), 2u);
  EXPECT_EQ((*complete)[0].number, "N-1");

  // No transition rule: back from complete is taken.
  EXPECT_TRUE(sim->SetStatus(kBg, kOwner, "N-1", {.to = orders::kStatusInProcess}));
  EXPECT_EQ(sim->Order(kBg, kOwner, "N-1")->status, "inprocess");

  // Confirmed and new are real statuses that orders in the state already hold, yet they cannot be
  // written, so being known is not enough to be settable.
  for (orders::Status refused : {orders::kStatusCanceled, orders::kStatusNew,
                                 orders::kStatusConfirmed, orders::kStatusNone}) {
    auto r = sim->SetStatus(kBg, kOwner, "N-1", {.to = refused});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Has(r.error(), "order.status_not_settable"));
    EXPECT_TRUE(errs::Is(r.error(), domain::orders::kErrWriteRefused));
  }
  // The refused writes above must have left the last accepted status in place.
  EXPECT_EQ(sim->Order(kBg, kOwner, "N-1")->status, "inprocess");
  auto unknown = sim->SetStatus(kBg, kOwner, "N-9", {.to = orders::kStatusComplete});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errs::Is(unknown.error(), kErrOrderNotKnown));
}

TEST(SimulatorTest, OrdersInRangeIsHalfOpen) {
  auto sim = Sim();
  auto r = sim->OrdersInRange(kBg, kOwner, kT0, kT0 + hours(2));
  ASSERT_TRUE(r);
  // The four are N-1, N-2, " N-5 " and N-6. N-4 is missing because it has no creation time.
  ASSERT_EQ(r->size(), 4u);  // N-3 at the end is out
  EXPECT_EQ((*r)[1].number, "N-2");
  // N-5 was created an hour before N-2 but follows it, which shows that results are not sorted by
  // time.
  EXPECT_EQ((*r)[2].number, " N-5 ");
  EXPECT_EQ((*r)[1].lines.size(), 1u);
  // Orders without a creation time never count, however wide the range.
  auto all = sim->OrdersInRange(kBg, kOwner, clock::Instant{} - hours(1), kT0 + hours(100));
  // Five of the six orders: the range begins an hour before the zero instant, so N-4 would be
  // counted if the zero time were not skipped.
  EXPECT_EQ(all->size(), 5u);
  // An empty range is an error and not an empty list.
  auto same = sim->OrdersInRange(kBg, kOwner, kT0, kT0);
  ASSERT_FALSE(same);
  EXPECT_TRUE(Has(same.error(), "validation.out_of_range"));
}

// Each cap is tried exactly at its limit and one above it, for the default cap as well as for a
// larger one passed to the constructor.
TEST(SimulatorTest, ReservationOrdersAreCappedAtForty) {
  struct Case {
    int reserving;
    std::size_t cap;
    bool ok;
  } cases[] = {{40, kMaxReservationOrders, true},
               {41, kMaxReservationOrders, false},
               // A simulator told a larger cap proves the larger set.
               {41, 41, true},
               {42, 41, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reserving << " under " << c.cap);
    State s;
    for (int i = 0; i < c.reserving; ++i)
      s.orders.push_back(OrderOf("R" + std::to_string(i), "new"));
    // Neither of these two may add to the total; if one did, the case of 40 under a cap of 40
    // would fail.
    s.orders.push_back(OrderOf("X", "delivered"));
    s.orders.push_back(OrderOf("Y", "unterwegs"));
    auto sim = NewSimulator(
        kOwner, s, [] { return kT0; }, c.cap);
    ASSERT_TRUE(sim);
    auto r = (*sim)->LocalReservationOrders(kBg, kOwner);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->size(), static_cast<std::size_t>(c.reserving));
      // Reservation answers carry the full orders with their lines, unlike the status lists.
      EXPECT_EQ(r->front().lines.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r);
    auto fault = apperr::From(r.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code(), apperr::Code("data.reservations_incomplete"));
    // The held number is the cap and the total is the true count, so 42 reserving orders under a
    // cap of 41 report 41 and 42.
    EXPECT_EQ(*fault->params(),
              apperr::MustParams({{"reservationsHeld", static_cast<std::int64_t>(c.cap)},
                                  {"reservationsTotal", std::int64_t{c.reserving}}}));
  }
  auto small = Sim()->LocalReservationOrders(kBg, kOwner);
  ASSERT_TRUE(small);
  ASSERT_EQ(small->size(), 4u);  // N-1, N-2, N-4 and " N-5 "; "neu" is unknown
}

TEST(SimulatorTest, CatalogueLotsAndListings) {
  auto sim = Sim();
  EXPECT_EQ(sim->Products(kBg, kOwner)->size(), 2u);
  // An empty state still builds a simulator; only the catalogue read fails.
  auto no_catalogue = Sim(State{})->Products(kBg, kOwner);
  ASSERT_FALSE(no_catalogue);
  EXPECT_TRUE(Has(no_catalogue.error(), "inventory.catalog_unavailable"));

  // The padded id is trimmed and finds both lots. Asking for extracts does not narrow the answer,
  // since the kind is not used.
  EXPECT_EQ(sim->Lots(kBg, kOwner, " p1 ", inventory::Kind::kExtract)->size(), 2u);
  EXPECT_TRUE(sim->Lots(kBg, kOwner, "p9", inventory::Kind::kFlower)->empty());
  auto blank = sim->Lots(kBg, kOwner, "  ", inventory::Kind::kFlower);
  ASSERT_FALSE(blank);
  EXPECT_TRUE(Has(blank.error(), "validation.required"));

  EXPECT_EQ(sim->PlatformListings(kBg, kOwner, "p1")->size(), 1u);
  // The same padding that Lots accepts finds no listing here, because this lookup takes the id as
  // given.
  EXPECT_TRUE(sim->PlatformListings(kBg, kOwner, " p1")->empty());
  EXPECT_TRUE(sim->PlatformListings(kBg, kOwner, "p9")->empty());
}

TEST(SimulatorTest, AdjustStockSetsTheRemainingAmount) {
  auto sim = Sim();
  // The quantity is left at its default of zero, so a valid adjustment can empty a lot: L2 goes
  // from 1000 to 0.
  const inventory::StockAdjustment zero{.product_id = "p1", .charge = "L2", .reason = 1};
  ASSERT_TRUE(sim->AdjustStock(kBg, kOwner, zero));
  auto lots = sim->Lots(kBg, kOwner, "p1", {});
  EXPECT_EQ((*lots)[1].remaining, inventory::Grams(0));
  EXPECT_FALSE((*lots)[1].remaining_known);  // untouched
  EXPECT_EQ((*lots)[0].remaining, inventory::Grams(5000));

  // The first two cases pass validation and fail at the lookup; the others are refused by
  // validation before any lot is looked at. Reason 6 is accepted only with a note.
  struct Case {
    const char* name;
    inventory::StockAdjustment adjustment;
    apperr::Code code;
  } cases[] = {
      {"padded product id",
       {.product_id = " p1", .charge = "L1", .reason = 1},
       "resource.not_found"},
      {"unknown lot", {.product_id = "p1", .charge = "L9", .reason = 1}, "resource.not_found"},
      {"negative",
       {.product_id = "p1", .charge = "L1", .quantity = inventory::Grams(-1), .reason = 1},
       "validation.out_of_range"},
      {"no lot", {.product_id = "p1", .reason = 1}, "validation.required"},
      {"other without note",
       {.product_id = "p1", .charge = "L1", .reason = 6},
       "validation.required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sim->AdjustStock(kBg, kOwner, c.adjustment);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Has(r.error(), c.code));
  }
  auto unknown = sim->AdjustStock(kBg, kOwner, {.product_id = "p1", .charge = "L9", .reason = 1});
  EXPECT_TRUE(errs::Is(unknown.error(), kErrLotNotKnown));
  EXPECT_EQ(apperr::StatusOf(unknown.error()), 404);
  // L1 keeps its 5000 after all the refused adjustments, several of which named it.
  EXPECT_EQ((*sim->Lots(kBg, kOwner, "p1", {}))[0].remaining, inventory::Grams(5000));
}

TEST(SimulatorTest, SetAvailability) {
  auto sim = Sim();
  ASSERT_TRUE(sim->SetAvailability(kBg, kOwner,
                                   {.product_id = "p2",
                                    .availability = inventory::Availability::kNotAvailable,
                                    .price_per_gram = inventory::PricePerGram(990)}));
  // Taking p2 offline still stores the new price of 990.
  const auto p2 = (*sim->Products(kBg, kOwner))[1];
  EXPECT_FALSE(p2.online);
  EXPECT_EQ(p2.vk_price_per_gram, inventory::PricePerGram(990));
  ASSERT_TRUE(sim->SetAvailability(kBg, kOwner,
                                   {.product_id = "p2",
                                    .availability = inventory::Availability::kAvailable,
                                    .price_per_gram = inventory::PricePerGram(1)}));
  EXPECT_TRUE((*sim->Products(kBg, kOwner))[1].online);

  auto unknown = sim->SetAvailability(kBg, kOwner,
                                      {.product_id = "p9",
                                       .availability = inventory::Availability::kAvailable,
                                       .price_per_gram = inventory::PricePerGram(1)});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Has(unknown.error(), "resource.not_found"));
  // The product exists, so the error comes from validation: offering a product as available needs
  // a price.
  auto free = sim->SetAvailability(
      kBg, kOwner, {.product_id = "p1", .availability = inventory::Availability::kAvailable});
  ASSERT_FALSE(free);
  EXPECT_TRUE(Has(free.error(), "validation.required"));
}

// Changes are made on both sides, to the state that was passed in and to the results handed out,
// and the simulator must show neither. The nested lines and shipments are changed too, since a
// shallow copy would fail there first.
TEST(SimulatorTest, ResultsAndGivenStateShareNothing) {
  State given = SmallState();
  auto sim = Sim(given);
  given.orders[0].lines[0].thc = "changed";
  given.lots["p1"][0].remaining = inventory::Grams(1);
  given.platforms["p1"][0].online = false;
  given.products.clear();

  auto first = sim->Order(kBg, kOwner, "N-1");
  first->lines[0].thc = "also changed";
  first->shipments[0].tracking = "X";
  auto snapshot = sim->OrderSnapshots(kBg, kOwner);
  (*snapshot)[0].lines.clear();
  auto lots = sim->Lots(kBg, kOwner, "p1", {});
  (*lots)[0].remaining = inventory::Grams(2);

  auto again = sim->Order(kBg, kOwner, "N-1");
  // The fixture never sets this field, so an empty text means that neither "changed" nor "also
  // changed" got through.
  EXPECT_EQ(again->lines[0].thc, "");
  EXPECT_EQ(again->shipments[0].tracking, "T1");
  EXPECT_EQ((*sim->Lots(kBg, kOwner, "p1", {}))[0].remaining, inventory::Grams(5000));
  EXPECT_TRUE((*sim->PlatformListings(kBg, kOwner, "p1"))[0].online);
  EXPECT_EQ(sim->Products(kBg, kOwner)->size(), 2u);
}

TEST(SimulatorTest, ReadsAndWritesFromSeveralThreads) {
  State s;
  // Thirty orders stay below the default cap of 40, so the reservation read cannot fail for being
  // incomplete, whatever the statuses are at that moment.
  for (int i = 0; i < 30; ++i) s.orders.push_back(OrderOf("N-" + std::to_string(i), "confirmed"));
  s.products = {{.id = "p1"}};
  s.lots["p1"] = {{.charge = "L1"}};
  auto sim = Sim(s);
  std::atomic<int> failures{0};
  {
    // The inner scope ends the jthreads, whose destructors join, so the checks below run when no
    // writer is left.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Because 7 and 30 share no factor, 30 successive steps reach all 30 orders: thread 0
          // starts with N-0, N-7, N-14, N-21, N-28, N-5.
          const std::string number = "N-" + std::to_string((i * 7 + t) % 30);
          // Threads 0 and 2 complete the odd numbers and put the even ones in process, while
          // threads 1 and 3 do the opposite. N-7 is completed by thread 0 at i = 1 and put back by
          // thread 1 at i = 18, so the writers really compete for the same orders.
          const orders::Status to = (i % 2) ? orders::kStatusComplete : orders::kStatusInProcess;
          if (!sim->SetStatus(kBg, kOwner, number, {.to = to})) ++failures;
          if (!sim->AdjustStock(kBg, kOwner,
                                {.product_id = "p1",
                                 .charge = "L1",
                                 .quantity = inventory::Grams(i),
                                 .reason = 1})) {
            ++failures;
          }
          auto listed = sim->OrdersByStatus(kBg, kOwner, orders::kStatusComplete, {});
          auto reserving = sim->LocalReservationOrders(kBg, kOwner);
          if (!listed || !reserving) {
            ++failures;
            continue;
          }
          // Each answer is taken under the lock: never a half-written order.
          for (const Order& o : *listed) {
            // The list is a copy, so its words must still all read complete even though other
            // threads may have changed those orders since.
            if (o.status != "complete") ++failures;
          }
          for (const Order& o : *reserving) {
            if (o.lines.size() != 1) ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  auto all = sim->OrderSnapshots(kBg, kOwner);
  // The final split depends on how the threads interleaved, so it is counted from a snapshot and
  // not fixed in advance.
  std::size_t complete = 0;
  for (const Order& o : *all) complete += o.status == "complete";
  EXPECT_EQ(sim->OrdersByStatus(kBg, kOwner, orders::kStatusComplete, {})->size(), complete);
  // Every order that is not complete holds a reserving status by now, so the two answers must add
  // up to 30.
  EXPECT_EQ(sim->LocalReservationOrders(kBg, kOwner)->size(), 30 - complete);
}

}  // namespace
}  // namespace kalvento::integrations::shop
