/*
 * Exercises how office rows, the short order records an office read returns, are published into
 * the cached status lists and the order detail snapshot. RefreshCompleteOfficeOrders can replace
 * the caches with a proven set, but only when the fetch hands on the context it was given;
 * otherwise, and with RefreshOfficeOrders, the rows are merged as observations and the details
 * stay marked incomplete. A typical test opens a simulated platform, seeds the caches through
 * StoreCaches, runs a refresh with a chosen fetch, then reads lists and details back. The last two
 * tests call the merge and duplicate rules directly, without a platform or store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/shop/office.h"
#include "internal/integrations/shop/office_test_support.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/integrations/shop/surfaces.h"

namespace kalvento::integrations::shop::officepublishtest {

namespace orders = domain::orders;
using officetest::NumbersOf;
using partnertest::HasCode;
using partnertest::PlatformOrder;
using partnertest::Start;

using Rows = std::vector<orders::OfficeRow>;

// A number that does not parse leaves row.number at its default instead of failing, which is how a
// case can build a row without a number by passing "". An empty shop_id stands for a row that
// names no shop id.
orders::OfficeRow Row(std::string_view number, orders::Status status, std::string shop_id = "") {
  orders::OfficeRow row;
  if (auto parsed = orders::ParseOrderNumber(number)) row.number = *parsed;
  row.status = status;
  row.shop_id = std::move(shop_id);
  row.created_at = Start() - std::chrono::hours(1);
  return row;
}

// Lines are cleared and the id is overwritten even when none is given, so a cached order carries
// neither lines nor an id unless the test adds them. That keeps lines found later traceable to one
// source.
Order Cached(std::string number, std::string status, std::string id = "") {
  Order o = PlatformOrder(std::move(number), std::move(status));
  o.lines.clear();
  o.id = std::move(id);
  return o;
}

// The line's name works as a label telling which copy's lines survived a merge, and read_at is the
// age by which copies are compared.
Order WithLines(Order o, clock::Instant read_at, std::string line) {
  o.lines = {{.name = std::move(line), .slug = "x", .amount = Num::Of(1)}};
  o.lines_read_at = read_at;
  return o;
}

// adapters_ stays null until OpenWithAdapters has run; tests that need another source call Open
// and build their own adapters. The fetches made here capture this and count their runs in
// fetches_, so they must not outlive the fixture.
class OfficePublishTest : public partnertest::OrdersPlatformTest {
 protected:
  void OpenWithAdapters(std::vector<Order> orders) {
    Open(std::move(orders));
    auto made = NewAdapters(partnertest::OrderSourcesOf(partner_, clock_.Func()));
    ASSERT_TRUE(made) << made.error().Message();
    adapters_ = std::move(*made);
  }
  // The fetch of an office cache that reads the partner's own office.
  OfficeFetch ThroughPartner(bool keep_marker = true) {
    // The refresh passes its marker inside fc. Handing fc on lets the partner's read be recognised
    // as a proven set, while ctx::Background() drops the marker and the same rows count only as
    // observations.
    return [this, keep_marker](const ctx::Context& fc) {
      ++fetches_;
      return partner_.office->OfficeSnapshotRows(keep_marker ? fc : ctx::Background(), owner_,
                                                 clock_.Now());
    };
  }
  // The fetch of an office cache that reads somebody else.
  OfficeFetch Giving(Rows rows) {
    // The rows are captured by value, so one fetch can run repeatedly and give the same answer.
    // The context is ignored, so nothing ties these rows to a partner read and they cannot be
    // published as proven.
    return [this, rows](const ctx::Context&) -> errs::Result<Rows> {
      ++fetches_;
      return rows;
    };
  }
  // A failed load and an absent snapshot both fail the test, yet a default snapshot is returned:
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  OrderDetailSnapshot Held() {
    auto held = partner_.cache->details().Load(c_, owner_);
    EXPECT_TRUE(held && *held);
    return held && *held ? **held : OrderDetailSnapshot{};
  }
  std::vector<std::string> Listed(orders::Status status) { return NumbersOf(HeldList(status)); }
  // Every status list present, and the numbers of the non-empty ones.
  std::map<std::string, std::vector<std::string>> AllListed() {
    // A missing list fails the test, whereas an empty one is merely left out of the map. Comparing
    // with Lists{} therefore says that each status has a stored list and that all of them are
    // empty.
    std::map<std::string, std::vector<std::string>> out;
    for (orders::Status status : orders::AllStatuses()) {
      auto list = partner_.cache->lists().Read(c_, owner_, status);
      EXPECT_TRUE(list && *list) << status.String();
      if (list && *list && !(*list)->empty()) out[std::string(status.String())] = NumbersOf(**list);
    }
    return out;
  }
  // A missing queue and a queue without orders both come back as an empty vector, so a test that
  // cares about the difference has to check s.pending itself.
  static std::vector<std::string> QueueOf(const OrderDetailSnapshot& s) {
    return s.pending && s.pending->orders ? NumbersOf(*s.pending->orders)
                                          : std::vector<std::string>{};
  }

  std::shared_ptr<Adapters> adapters_;
  int fetches_ = 0;
};

using Lists = std::map<std::string, std::vector<std::string>>;

TEST_F(OfficePublishTest, TheOfficeReadReplacesTheCachesAsAProvenSet) {
  std::vector<Order> shop = {PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "delivered"),
                             PlatformOrder("A-3", "new")};
  // The seeded detail below is a copy of shop[0] and so carries the same id, "s1". The listed A-1
  // has no id at all, which does not count as a contradiction.
  shop[0].id = "s1";
  OpenWithAdapters(shop);
  const clock::Instant before = Start() - std::chrono::minutes(5);
  Order complete = WithLines(Cached("C-9", "complete"), before, "old");
  // Each seeded order has its own role: A-1 is known to the office, D-9 is delivered but absent
  // from the office, and C-9 is complete and absent. Only the last may survive the replacement.
  StoreCaches({{orders::kStatusConfirmed.code(), {Cached("A-1", "confirmed")}},
               {orders::kStatusDelivered.code(), {Cached("D-9", "delivered")}},
               {orders::kStatusComplete.code(), {Cached("C-9", "complete")}}},
              {.orders = std::vector<Order>{complete, WithLines(shop[0], before, "old")},
               .reservation_numbers = std::vector<std::string>{"A-1"},
               .fetched_at = before,
               .reservations_complete = true});

  OfficeRefreshResult got = adapters_->RefreshCompleteOfficeOrders(c_, owner_, ThroughPartner());
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.rows.size(), 3u);
  EXPECT_EQ(fetches_, 1);
  // The delivered order the office no longer shows is gone; the complete
  // one stays.
  EXPECT_EQ(AllListed(), (Lists{{"new", {"A-3"}},
                                {"confirmed", {"A-1"}},
                                {"delivered", {"A-2"}},
                                {"complete", {"C-9"}}}));
  const OrderDetailSnapshot held = Held();
  EXPECT_TRUE(held.reservations_complete);
  EXPECT_FALSE(held.pending);
  // The stamp stays at the seeded time, five minutes before Start, and does not move up to the
  // refresh: C-9's detail is carried over and was read no later than that.
  EXPECT_EQ(held.fetched_at, before);
  // The kept C-9 comes first, followed by the office's orders in the sequence new, confirmed,
  // delivered, not in the shop's own sequence A-1, A-2, A-3.
  EXPECT_EQ(NumbersOf(*held.orders), (std::vector<std::string>{"C-9", "A-3", "A-1", "A-2"}));
  // Only the new A-3 and the confirmed A-1 reserve stock; the delivered A-2 and the complete C-9
  // are in the details but not among the reservations.
  EXPECT_EQ(*held.reservation_numbers, (std::vector<std::string>{"A-3", "A-1"}));
  // Index 2 is A-1, seeded with a line called "old". The platform's line in its place shows that
  // the fresh record replaced the cached detail.
  EXPECT_EQ((*held.orders)[2].lines.front().name, "Blüte A");
  auto reserved = partner_.cache->LocalReservationOrders(c_, owner_);
  ASSERT_TRUE(reserved) << reserved.error().Message();
  EXPECT_EQ(NumbersOf(*reserved), (std::vector<std::string>{"A-3", "A-1"}));
}

TEST_F(OfficePublishTest, AnEmptyOfficeIsAProvenEmptySetStampedWithTheRefreshStart) {
  OpenWithAdapters({});
  // Taken before the call because the snapshot must carry the time the refresh began. With nothing
  // cached there is no older detail to hold the stamp back, unlike in the test above.
  const clock::Instant at = clock_.Now();
  OfficeRefreshResult got = adapters_->RefreshCompleteOfficeOrders(c_, owner_, ThroughPartner());
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_TRUE(got.rows.empty());
  EXPECT_EQ(AllListed(), Lists{});
  const OrderDetailSnapshot held = Held();
  EXPECT_TRUE(held.reservations_complete);
  EXPECT_TRUE(held.orders->empty());
  EXPECT_TRUE(held.reservation_numbers->empty());
  EXPECT_EQ(held.fetched_at, at);
}

TEST_F(OfficePublishTest, WithoutTheMarkerTheRowsArePublishedAsObservations) {
  OpenWithAdapters({PlatformOrder("A-1", "confirmed")});
  struct Case {
    std::string name;
    OfficeFetch fetch;
  };
  // Both cases return a correct row for A-1, so the rows themselves are not what prevents a proven
  // set; what differs is whether the read can be tied to the refresh.
  const std::vector<Case> cases = {
      {"the partner read with a context that lost the marker", ThroughPartner(false)},
      {"another reader", Giving({Row("A-1", orders::kStatusConfirmed)})},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    OfficeRefreshResult got = adapters_->RefreshCompleteOfficeOrders(c_, owner_, tc.fetch);
    ASSERT_FALSE(got.err) << got.err.Message();
    const OrderDetailSnapshot held = Held();
    // An observation still fills the status list, but the order goes to the pending queue instead
    // of the details, and the reservations are not declared complete.
    EXPECT_FALSE(held.reservations_complete);
    EXPECT_TRUE(held.orders->empty());
    EXPECT_EQ(QueueOf(held), (std::vector<std::string>{"A-1"}));
    EXPECT_EQ(Listed(orders::kStatusConfirmed), (std::vector<std::string>{"A-1"}));
  }
}

TEST_F(OfficePublishTest, RowsThatDisagreeWithTheRecordsPublishNothing) {
  std::vector<Order> shop = {PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "new")};
  shop[0].id = "s1";
  OpenWithAdapters(shop);
  struct Case {
    std::string name;
    std::function<void(Rows&)> change;
  };
  // Each change spoils one thing in otherwise genuine rows. The last moves a creation time by a
  // single nanosecond, so times have to match the partner's records exactly, with no tolerance.
  const std::vector<Case> cases = {
      {"fewer rows", [](Rows& rows) { rows.pop_back(); }},
      {"another shop id", [](Rows& rows) { rows[1].shop_id = "other"; }},
      {"another payment", [](Rows& rows) { rows[0].payment = orders::kPaymentPaid; }},
      {"another creation time",
       [](Rows& rows) { rows[0].created_at += std::chrono::nanoseconds(1); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    OfficeRefreshResult got = adapters_->RefreshCompleteOfficeOrders(
        c_, owner_, [&](const ctx::Context& fc) -> errs::Result<Rows> {
          // Passing fc on keeps the marker, so the altered rows are compared with the records of
          // that same read. Without it they would be treated as observations and no mismatch would
          // be reported.
          KV_ASSIGN_OR_RETURN(Rows rows, partner_.office->OfficeSnapshotRows(fc, owner_, {}));
          tc.change(rows);
          return rows;
        });
    EXPECT_TRUE(got.err && apperr::HasCode(got.err, "order.source_mismatch")) << got.err.Message();
    // The fetched rows are handed back even though publishing was refused. In the first case one
    // of the two rows remains, so the check holds there too.
    EXPECT_FALSE(got.rows.empty());
    EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), 0);
  }
}

TEST_F(OfficePublishTest, TheFetchedValueAndPaymentAttributeAreTakenOver) {
  std::vector<Order> shop = {PlatformOrder("A-1", "confirmed")};
  shop[0].value = Num::Of(30);
  shop[0].payment_attribute = "PayPal";
  OpenWithAdapters(shop);
  struct Case {
    std::string name;
    double value;
    bool known;
    Num want;
  };
  // The flag decides before the number does: 99 with known = false is ignored and the record's 30
  // stays. A known NaN or infinity overrides the record but ends as an unset Num, while a known
  // 12.5 is taken as it is.
  const std::vector<Case> cases = {
      {"unknown keeps the record's", 99, false, Num::Of(30)},
      {"known NaN is unknown", std::nan(""), true, Num{}},
      {"known infinity is unknown", std::numeric_limits<double>::infinity(), true, Num{}},
      {"known 12.5", 12.5, true, Num::Of(12.5)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    OfficeRefreshResult got = adapters_->RefreshCompleteOfficeOrders(
        c_, owner_, [&](const ctx::Context& fc) -> errs::Result<Rows> {
          KV_ASSIGN_OR_RETURN(Rows rows, partner_.office->OfficeSnapshotRows(fc, owner_, {}));
          rows[0].value = tc.value;
          rows[0].value_known = tc.known;
          // The record says "PayPal", so an empty result proves that the row's attribute wins even
          // when it is blank. Differences in value or payment attribute are taken over, not
          // reported as a mismatch.
          rows[0].payment_attribute = "";
          return rows;
        });
    ASSERT_FALSE(got.err) << got.err.Message();
    const OrderDetailSnapshot held = Held();
    ASSERT_EQ(held.orders->size(), 1u);
    EXPECT_EQ(held.orders->front().value, tc.want);
    EXPECT_EQ(held.orders->front().payment_attribute, "");
  }
}

TEST_F(OfficePublishTest, AHeldOrderOfTheSameNumberMustBeTheSameOrder) {
  std::vector<Order> shop = {PlatformOrder("A-1", "confirmed")};
  shop[0].id = "s1";
  OpenWithAdapters(shop);
  // The platform's A-1 has the id "s1". A held "s2" names a different order under the same number
  // and stops the refresh; a held empty id contradicts nothing and is filled in with "s1".
  for (std::string id : {"s2", ""}) {
    SCOPED_TRACE("held id " + id);
    Order held = Cached("A-1", "confirmed", id);
    StoreCaches({{orders::kStatusConfirmed.code(), {held}}},
                {.orders = std::vector<Order>{WithLines(held, Start(), "x")},
                 .reservation_numbers = std::vector<std::string>{"A-1"},
                 .fetched_at = Start(),
                 .reservations_complete = true});
    OfficeRefreshResult got = adapters_->RefreshCompleteOfficeOrders(c_, owner_, ThroughPartner());
    if (id.empty()) {
      EXPECT_FALSE(got.err) << got.err.Message();
      EXPECT_EQ(Held().orders->front().id, "s1");
    } else {
      EXPECT_TRUE(got.err && apperr::HasCode(got.err, "order.source_mismatch"));
    }
  }
}

TEST_F(OfficePublishTest, AFailedStoreIsReturnedBesideTheRows) {
  OpenWithAdapters({PlatformOrder("A-1", "confirmed")});
  const errs::Error down = errs::New("snapshot store is down");
  // Only the snapshot replacement fails; every other store operation passes, so the fetch and the
  // preparation run normally and the error can only stem from the final write.
  store_->set_hook([down](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "ReplaceOrderSnapshots") return errs::Fail(down);
    return {};
  });
  OfficeRefreshResult complete =
      adapters_->RefreshCompleteOfficeOrders(c_, owner_, ThroughPartner());
  // The complete refresh wraps the failure in an application error with its own code, yet errs::Is
  // still finds the cause. The row is returned as well, since the fetch had succeeded before the
  // store failed.
  EXPECT_TRUE(apperr::HasCode(complete.err, "internal.error"));
  EXPECT_TRUE(errs::Is(complete.err, down));
  EXPECT_EQ(complete.rows.size(), 1u);

  // The observation publication hands the store's failure back unchanged.
  OfficeRefreshResult observed =
      adapters_->RefreshOfficeOrders(c_, owner_, Giving({Row("A-1", orders::kStatusConfirmed)}));
  EXPECT_TRUE(errs::Is(observed.err, down));
  EXPECT_FALSE(apperr::From(observed.err));
  EXPECT_EQ(observed.rows.size(), 1u);
}

TEST_F(OfficePublishTest, TheRefreshChecksThePharmacyAndPassesFetchFailuresOn) {
  OpenWithAdapters({PlatformOrder("A-1", "confirmed")});
  // The tenant is checked before the fetch runs, as the untouched counter below shows; a refresh
  // for a foreign pharmacy must not cause an office read.
  OfficeRefreshResult foreign = adapters_->RefreshCompleteOfficeOrders(
      c_, tenant::MustParse("apotheke-nord"), ThroughPartner());
  EXPECT_TRUE(apperr::HasCode(foreign.err, "tenant.unknown"));
  EXPECT_EQ(fetches_, 0);

  const errs::Error office_down = errs::New("office cache is down");
  for (bool complete : {true, false}) {
    const OfficeFetch failing = [&](const ctx::Context&) -> errs::Result<Rows> {
      return errs::Fail(office_down);
    };
    OfficeRefreshResult got = complete ? adapters_->RefreshCompleteOfficeOrders(c_, owner_, failing)
                                       : adapters_->RefreshOfficeOrders(c_, owner_, failing);
    EXPECT_TRUE(errs::Is(got.err, office_down));
    // When the fetch itself fails there are no rows to return, in contrast to a store failure,
    // where the rows come back beside the error.
    EXPECT_TRUE(got.rows.empty());
  }
  EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), 0);
}

TEST_F(OfficePublishTest, ASourceWithoutOfficeRefreshesJustRunsTheFetch) {
  Open({});
  auto simulator = NewSimulator(owner_, State{}, clock_.Func());
  ASSERT_TRUE(simulator) << simulator.error().Message();
  // The simulator serves as the order source and no other ports are given. The refresh then comes
  // down to one run of the fetch, whose rows are returned without an error.
  auto adapters = NewAdapters(
      {.orders = std::shared_ptr<Simulator>(std::move(*simulator)), .now = clock_.Func()});
  ASSERT_TRUE(adapters) << adapters.error().Message();
  OfficeRefreshResult got = (*adapters)->RefreshCompleteOfficeOrders(
      c_, owner_, Giving({Row("A-1", orders::kStatusConfirmed)}));
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(fetches_, 1);
}

TEST_F(OfficePublishTest, TheTestModeWrapperPassesTheRefreshOn) {
  Open({PlatformOrder("A-1", "confirmed")});
  // The wrapper stands between the adapters and the partner's order source. It has to forward the
  // refresh, or the partner's read could not end in a snapshot with complete reservations.
  auto adapters = NewAdapters({.orders = std::make_shared<TestModeSource>(owner_, partner_.orders),
                               .parts = TestModeParts(PortsOf(partner_)),
                               .now = clock_.Func()});
  ASSERT_TRUE(adapters) << adapters.error().Message();
  OfficeRefreshResult got = (*adapters)->RefreshCompleteOfficeOrders(c_, owner_, ThroughPartner());
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_TRUE(Held().reservations_complete);
  // The fetch is the same one that just produced a proven set. The kind of refresh matters too: an
  // observation takes the completeness away again, even when the read goes through the partner.
  got = (*adapters)->RefreshOfficeOrders(c_, owner_, ThroughPartner());
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_FALSE(Held().reservations_complete);
}

TEST_F(OfficePublishTest, APendingMarkSurvivesBothPublications) {
  OpenWithAdapters({PlatformOrder("A-1", "confirmed")});
  // This first refresh puts A-1 into the confirmed list, so that the status write below has a
  // cached order to mark.
  ASSERT_FALSE(adapters_->RefreshCompleteOfficeOrders(c_, owner_, ThroughPartner()).err);
  // Neither the write nor its re-read gets an answer: nobody knows.
  platform_->SetHook([](const shoptest::Logged&) {
    return std::optional<shoptest::Override>({.status = 503, .unhandled = true});
  });
  EXPECT_FALSE(
      partner_.orders->SetStatus(c_, owner_, "A-1", StatusWrite{.to = orders::kStatusInProcess}));
  // The platform must answer again before the refreshes, because their fetch reads through it.
  platform_->SetHook(nullptr);
  // The order remains in the confirmed list and only notes the wanted status beside it. Checking
  // for exactly one entry also rules out a second copy left behind by a publication.
  const auto marked = [&] {
    const std::vector<Order> listed = HeldList(orders::kStatusConfirmed);
    return listed.size() == 1 && listed[0].status_pending &&
           listed[0].pending_status == "inprocess";
  };
  ASSERT_TRUE(marked());

  // The office still reports A-1 as confirmed, which does not settle the open write, so neither
  // publication may clear the mark.
  OfficeRefreshResult complete =
      adapters_->RefreshCompleteOfficeOrders(c_, owner_, ThroughPartner());
  ASSERT_FALSE(complete.err) << complete.err.Message();
  EXPECT_TRUE(marked());
  OfficeRefreshResult observed = adapters_->RefreshOfficeOrders(c_, owner_, ThroughPartner());
  ASSERT_FALSE(observed.err) << observed.err.Message();
  EXPECT_TRUE(marked());
}

class ObservationTest : public OfficePublishTest {
 protected:
  // Giving never uses the refresh's context, and the rows are published as observations. Only the
  // error is kept; tests look at the caches for the outcome.
  errs::Error Publish(Rows rows) {
    return adapters_->RefreshOfficeOrders(c_, owner_, Giving(std::move(rows))).err;
  }
  // Both parts are required: the application code a caller sees and the underlying cause. The code
  // alone would also match a store failure in a complete refresh.
  static bool IsInvalid(const errs::Error& err) {
    return apperr::HasCode(err, "internal.error") && errs::Is(err, kErrSnapshotInvalid);
  }
};

TEST_F(ObservationTest, NothingCachedAndNoRowsPublishesEmptyListsAndQueue) {
  OpenWithAdapters({});
  ASSERT_FALSE(Publish({}));
  EXPECT_EQ(AllListed(), Lists{});
  const OrderDetailSnapshot held = Held();
  EXPECT_FALSE(held.reservations_complete);
  EXPECT_TRUE(held.orders->empty());
  // QueueOf would hide a missing queue, so its presence is asserted first. The queue exists and is
  // empty, but its total is not claimed as known.
  ASSERT_TRUE(held.pending);
  EXPECT_TRUE(held.pending->orders->empty());
  EXPECT_FALSE(held.pending->total_known);
}

TEST_F(ObservationTest, RowsMoveCachedOrdersAndTheQueueFollowsTheirStatus) {
  OpenWithAdapters({});
  const clock::Instant read = Start() - std::chrono::minutes(1);
  Order a1 = Cached("A-1", "confirmed", "s1");
  a1.value = Num::Of(20);
  // N-1 gets no row, and both queue copies hold lines that the listed copies lack. A-2 stands
  // ahead of A-1 in the queue, so the later check shows that dropping A-2 leaves A-1 in front.
  StoreCaches({{orders::kStatusNew.code(), {Cached("N-1", "new")}},
               {orders::kStatusConfirmed.code(), {a1, Cached("A-2", "confirmed", "s2")}}},
              {.orders = std::vector<Order>{},
               .reservation_numbers = std::vector<std::string>{},
               .fetched_at = read,
               .pending = ReservationQueueSnapshot{
                   .orders = std::vector<Order>{WithLines(Cached("A-2", "confirmed"), read, "two"),
                                                WithLines(Cached("A-1", "confirmed"), read, "one")},
                   .fetched_at = read}});
  // This row names no shop id and carries a known NaN, so the cached id must stay while the cached
  // value of 20 must be wiped.
  orders::OfficeRow nan = Row("A-1", orders::kStatusConfirmed);
  nan.value = std::nan("");
  nan.value_known = true;
  nan.first_name = "Max";
  // A-2 goes from confirmed to delivered and leaves the queue, A-1 stays confirmed, and X-1 is new
  // to the caches. N-1 has no row, which removes nothing: an observation is not proof of absence.
  ASSERT_FALSE(Publish({Row("A-2", orders::kStatusDelivered, "s2"), nan,
                        Row("X-1", orders::kStatusInProcess, "sx")}));

  EXPECT_EQ(AllListed(), (Lists{{"new", {"N-1"}},
                                {"confirmed", {"A-1"}},
                                {"inprocess", {"X-1"}},
                                {"delivered", {"A-2"}}}));
  const OrderDetailSnapshot held = Held();
  // Observed rows do not renew the details, so their read time must not move forward.
  EXPECT_EQ(held.fetched_at, read);
  // The old queue's order that still reserves keeps its place ahead.
  EXPECT_EQ(QueueOf(held), (std::vector<std::string>{"A-1", "N-1", "X-1"}));
  const Order listed = HeldList(orders::kStatusConfirmed).front();
  EXPECT_EQ(listed.id, "s1");  // a row without shop id keeps the cached one
  EXPECT_FALSE(listed.value.IsSet());
  EXPECT_EQ(listed.customer.first_name, "Max");
  EXPECT_EQ(listed.lines.front().name, "one");  // lent by the newer detail
  const Order fresh = HeldList(orders::kStatusInProcess).front();
  // X-1 is built from the row alone, so whatever a row does not carry, such as the pharmacy id and
  // the lines, stays at its default.
  EXPECT_EQ(fresh.pharmacy_id, 0);
  EXPECT_EQ(fresh.id, "sx");
  EXPECT_TRUE(fresh.lines.empty());
}

TEST_F(ObservationTest, OlderDetailsLendNothing) {
  OpenWithAdapters({});
  const clock::Instant read = Start() - std::chrono::minutes(1);
  // The listed lines were read one minute before Start and the queue's copy two minutes before it.
  // The older copy must not overwrite the newer, so "listed" is expected.
  StoreCaches(
      {{orders::kStatusConfirmed.code(), {WithLines(Cached("A-1", "confirmed"), read, "listed")}}},
      {.orders = std::vector<Order>{},
       .reservation_numbers = std::vector<std::string>{},
       .fetched_at = read,
       .pending = ReservationQueueSnapshot{
           .orders = std::vector<Order>{WithLines(Cached("A-1", "confirmed"),
                                                  read - std::chrono::minutes(1), "old")},
           .fetched_at = read}});
  // No row touches A-1, yet publishing still goes over the cached orders, so the comparison of
  // line ages takes place even here.
  ASSERT_FALSE(Publish({}));
  EXPECT_EQ(HeldList(orders::kStatusConfirmed).front().lines.front().name, "listed");
}

TEST_F(ObservationTest, AnOrderCachedTwiceNeedsARowToReconcile) {
  OpenWithAdapters({});
  struct Case {
    std::string name;
    Rows rows;
    bool reconciles;
  };
  // A-1 sits in both the new and the confirmed list with the id "s1". A row reconciles the copies
  // if it gives a status and its id, when present, fits them; "s9" fits neither, and with no row
  // nothing says which status holds.
  const std::vector<Case> cases = {
      {"a row of the status with both ids", {Row("A-1", orders::kStatusConfirmed, "s1")}, true},
      {"a row without shop id", {Row("A-1", orders::kStatusConfirmed)}, true},
      {"no row", {}, false},
      {"a row contradicting both ids", {Row("A-1", orders::kStatusConfirmed, "s9")}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Order later = Cached("A-1", "confirmed", "s1");
    later.internal_notes = "later";
    // Seeded anew for each case, because a reconciled case leaves just one copy behind and the
    // next one needs both.
    StoreCaches({{orders::kStatusNew.code(), {Cached("A-1", "new", "s1")}},
                 {orders::kStatusConfirmed.code(), {later}}},
                {.orders = std::vector<Order>{},
                 .reservation_numbers = std::vector<std::string>{},
                 .fetched_at = Start(),
                 .pending = ReservationQueueSnapshot{.orders = std::vector<Order>{},
                                                     .fetched_at = Start()}});
    const errs::Error err = Publish(tc.rows);
    if (tc.reconciles) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(AllListed(), (Lists{{"confirmed", {"A-1"}}}));
      // The note exists only on the confirmed copy, so finding it shows which of the two was kept.
      EXPECT_EQ(HeldList(orders::kStatusConfirmed).front().internal_notes, "later");
    } else {
      EXPECT_TRUE(IsInvalid(err)) << err.Message();
      // A refused publication leaves both lists as they were seeded, with the duplicate still in
      // place.
      EXPECT_EQ(AllListed(), (Lists{{"new", {"A-1"}}, {"confirmed", {"A-1"}}}));
    }
  }
}

TEST_F(ObservationTest, RowsThatCannotBeTrustedPublishNothing) {
  OpenWithAdapters({});
  StoreCaches(
      {{orders::kStatusConfirmed.code(), {Cached("A-1", "confirmed", "s1")}}},
      {.orders = std::vector<Order>{},
       .reservation_numbers = std::vector<std::string>{},
       .fetched_at = Start(),
       .pending = ReservationQueueSnapshot{.orders = std::vector<Order>{}, .fetched_at = Start()}});
  // Counted after seeding, so that any write made by StoreCaches is not mistaken for a
  // publication; the cases must add none.
  const int stores = store_->calls("ReplaceOrderSnapshots");
  // The first four cases fail on the rows alone, for a repeated number, an unusable status or a
  // missing number. The last needs the cache: A-1 is held as "s1" and the row claims "s2".
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"a number twice", {Row("B-1", orders::kStatusNew), Row("B-1", orders::kStatusConfirmed)}},
      {"status 0", {Row("B-1", orders::Status{})}},
      {"the unknown status", {Row("B-1", orders::kStatusUnrecognised)}},
      {"no number", {Row("", orders::kStatusNew)}},
      {"another shop id", {Row("A-1", orders::kStatusConfirmed, "s2")}},
  };
  for (const auto& [name, rows] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsInvalid(Publish(rows)));
  }
  EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), stores);
}

TEST(OfficeObservationTest, MergeTakesTheRowsFieldsAndKeepsTheRest) {
  Order order = WithLines(PlatformOrder("A-1", "confirmed"), Start(), "kept");
  order.id = "s1";
  order.status_pending = true;
  order.pending_status = "inprocess";
  order.value = Num::Of(5);
  // The row names no shop id, so the order's "s1" has to remain.
  orders::OfficeRow row = Row("A-1", orders::kStatusPickupReady);
  row.payment = orders::kPaymentUnknown;
  row.prescription = orders::kPrescriptionOk;
  row.delivery = "express";
  row.first_name = " Max ";
  row.city = "Bonn";
  row.value = 12.5;
  row.value_known = true;
  const Order merged = MergeOfficeObservation(order, row);
  EXPECT_EQ(merged.id, "s1");
  EXPECT_EQ(merged.status, "pickupready");
  // An unknown payment is written as an empty string; the order's previous payment is not kept in
  // its place.
  EXPECT_EQ(merged.payment, "");
  EXPECT_EQ(merged.prescription, "ok");
  // One delivery value of the row feeds two fields, the delivery type and the carrier's shipping
  // method. The city below is likewise written to two places, which must agree.
  EXPECT_EQ(merged.delivery_type, "express");
  EXPECT_EQ(merged.carrier.shipping_method, "express");
  EXPECT_EQ(merged.customer_name, "Max");
  EXPECT_EQ(merged.customer.city, "Bonn");
  EXPECT_EQ(merged.customer_city, "Bonn");
  EXPECT_EQ(merged.value, Num::Of(12.5));
  // The open status write outlasts the merge although the status itself moved from confirmed to
  // pickupready; a row does not settle what became of that write.
  EXPECT_TRUE(merged.status_pending);
  EXPECT_EQ(merged.pending_status, "inprocess");
  EXPECT_EQ(merged.lines, order.lines);
  EXPECT_EQ(merged.pharmacy_id, 7);

  row.value_known = false;
  // An unknown value clears the order's 5 and also ignores the 12.5 still in the row. The complete
  // refresh differs here: it keeps the record's value when the row's is unknown.
  EXPECT_FALSE(MergeOfficeObservation(order, row).value.IsSet());
}

TEST(OfficeObservationTest, DuplicatesReconcileOnlyUnmarkedSameOrders) {
  Order first = Cached("A-1", "new", "s1");
  Order second = Cached("A-1", "confirmed", "");
  // The first row has no usable status and a foreign id, so it cannot decide anything; the second
  // matches on both. One fitting row is enough, and with rows[0] alone the copies stay
  // unreconciled.
  const Rows rows = {Row("A-1", orders::Status{}, "s9"),
                     Row("A-1", orders::kStatusConfirmed, "s1")};
  EXPECT_TRUE(CanReconcileOfficeDuplicate(rows, first, second));
  EXPECT_FALSE(CanReconcileOfficeDuplicate({rows[0]}, first, second));
  // A copy with an open status write must not be folded into another, since the mark could be lost
  // with it.
  Order marked = second;
  marked.status_pending = true;
  EXPECT_FALSE(CanReconcileOfficeDuplicate(rows, first, marked));
  Order elsewhere = second;
  // The other copy has pharmacy id 7 from PlatformOrder. With 8 here the two are different orders
  // despite the equal number, and the fitting row does not change that.
  elsewhere.pharmacy_id = 8;
  EXPECT_FALSE(CanReconcileOfficeDuplicate(rows, first, elsewhere));
}

}  // namespace kalvento::integrations::shop::officepublishtest
