/*
 * Runs status changes against a simulated platform and judges them by the returned result, the
 * requests the platform logged and the caches as stored. A test usually opens a shop, seeds the
 * caches from held_, sets a hook that bends single requests, and then writes either through
 * SetStatus, where the client sends the PATCH, or through MutateOrderStatus, where a callback
 * makes the write. Changes made directly on the simulator stay out of the request log, so they can
 * stand for another station or an earlier run. Edits to held_ must come after OpenShop, which sets
 * it anew, and before Seed, which stores it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/orders/change_status.h"
#include "internal/domain/orders/order_number.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"

namespace kalvento::integrations::shop {
namespace statustest {

namespace orders = domain::orders;
using partnertest::HasCode;
using partnertest::PlatformOrder;

// Dereferences the parse result unchecked, so the text has to be a valid order number.
orders::OrderNumber Number(std::string_view text) { return *orders::ParseOrderNumber(text); }

// A platform holding "A-100" (confirmed) and "A-101" (inprocess), and a
// client whose caches hold both in the lists, a complete reservation set and
// a reservation queue row for "A-100".
class StatusWriteBackTest : public partnertest::OrdersPlatformTest {
 protected:
  void SetUp() override { OpenShop({}); }

  // The id goes only to the platform's "A-100"; held_ keeps the rows as PlatformOrder built them.
  // That lets a test make the cached order and the re-read one differ in nothing but their id.
  void OpenShop(const std::string& platform_id) {
    std::vector<Order> held = {PlatformOrder("A-100", "confirmed"),
                               PlatformOrder("A-101", "inprocess")};
    std::vector<Order> on_platform = held;
    on_platform[0].id = platform_id;
    Open(on_platform);
    held_ = held;
  }

  // Stores the held orders as the caches; the statuses in `skip` stay cold.
  void Seed(std::set<std::uint8_t> skip = {}) {
    const clock::Instant at = clock_.Now();
    OrderListings lists = ListingsOf(held_);
    for (orders::Status status : orders::AllStatuses()) {
      if (skip.contains(status.code())) {
        lists.erase(status.code());
      } else {
        // Indexing creates an empty list for a status without orders. An empty list counts as
        // cached, so a confirmed order can move into it; an erased one is cold and is skipped by
        // the preparation.
        lists[status.code()];
      }
    }
    OrderDetailSnapshot details;
    details.orders = held_;
    details.reservation_numbers = std::vector<std::string>{"A-100", "A-101"};
    // Lists and details go in with one store call under this time. PrepareOrderObservation
    // compares each cached list's fetch time with it and answers data.snapshot_cold when they
    // differ.
    details.fetched_at = at;
    details.reservations_complete = true;
    // A third copy of "A-100", next to its list row and its detail row, so a mark has to be set
    // and removed in three places.
    Order queued = held_[0];
    queued.lines_read_at = at;
    details.pending = ReservationQueueSnapshot{
        .orders = std::vector<Order>{queued}, .fetched_at = at, .total_known = true};
    // A failed ASSERT leaves only this helper, not the test that called it; the test runs on with
    // whatever the caches then hold.
    ASSERT_TRUE(partner_.cache->StoreOrderCaches(
        c_, owner_, partner_.cache->lists().GenerationOf(owner_),
        partner_.cache->details().GenerationOf(owner_), lists, details));
    // From here the log holds only what the test itself causes, which is what the exact request
    // counts rely on.
    platform_->ClearRequests();
  }

  // Counts exact path matches: a PATCH goes to the order's /status path, a GET to the order
  // itself. Requests to other paths do not show up in the count.
  int Requests(std::string_view method, std::string_view number = "A-100") const {
    std::string path = std::string(shoptest::kPrefix) + "/orders/" + std::string(number);
    if (method == "PATCH") path += "/status";
    int n = 0;
    for (const shoptest::Logged& r : platform_->Requests())
      n += r.method == method && r.path == path;
    return n;
  }

  // Whether any copy of the order in the stored caches carries a mark.
  bool StoredMarked(std::string_view number) {
    // Reads through store_ instead of partner_.cache, so the answer is about what was stored. One
    // marked copy in a list, the details or the queue is enough.
    bool marked = false;
    const auto scan = [&](const std::vector<Order>& rows) {
      for (const Order& row : rows) marked |= row.number == number && row.status_pending;
    };
    for (orders::Status status : orders::AllStatuses()) {
      auto list = store_->LoadOrderStatusSnapshot(c_, owner_, status);
      EXPECT_TRUE(list);
      // A cold list loads as empty and is passed over; only a failed load counts against the test.
      if (list && *list) scan(*(*list)->orders);
    }
    auto details = store_->LoadOrderDetailSnapshot(c_, owner_);
    // Details have to be there, so this helper can be used only after Seed.
    EXPECT_TRUE(details && *details);
    if (details && *details) {
      scan(*(*details)->orders);
      if ((*details)->pending) scan(*(*details)->pending->orders);
    }
    return marked;
  }

  std::vector<Order> Listed(orders::Status status) {
    // A cold list is reported as a failure here. An empty result without that failure therefore
    // means the list is cached and holds no order.
    auto list = partner_.cache->lists().Read(c_, owner_, status);
    EXPECT_TRUE(list && *list);
    return list && *list ? **list : std::vector<Order>{};
  }

  // `from` is what the caller believes the order's status to be, and SetStatus checks the
  // transition with it. It is not taken from the caches, so a test can pass an outdated one.
  errs::Result<orders::StatusResult> Write(std::string_view number, orders::Status to,
                                           orders::Status from = orders::kStatusConfirmed) {
    orders::WriteOptions options;
    options.from = from;
    return partner_.orders->SetStatus(c_, owner_, Number(number), to, options);
  }

  // Answers the order's status write with the override.
  void OnWrite(shoptest::Override o, std::string_view method = "PATCH") {
    const std::string path =
        std::string(shoptest::kPrefix) + "/orders/A-100" + (method == "PATCH" ? "/status" : "");
    // The hook runs after this helper has returned, so it captures the override, path and method
    // by value.
    platform_->SetHook([o, path, m = std::string(method)](const shoptest::Logged& r) {
      // No override leaves a request to the simulated platform's normal handling.
      return r.method == m && r.path == path ? std::optional<shoptest::Override>(o) : std::nullopt;
    });
  }

  // What Seed stores as the cached orders. It may differ from the platform on purpose, for
  // instance by a mark or another id.
  std::vector<Order> held_;
};

TEST_F(StatusWriteBackTest, ConfirmedChangeReplacesEveryCachedCopy) {
  struct Case {
    orders::Status to;
    bool keeps_reservation;
  };
  for (const Case& tc :
       {Case{orders::kStatusInProcess, true}, Case{orders::kStatusComplete, false}}) {
    SCOPED_TRACE(tc.to.String());
    // Each case needs a new shop, because the one before has already moved "A-100" at the platform
    // and in the caches.
    OpenShop("");
    Seed();
    // While the write is on its way the stored caches carry the mark and
    // local reads refuse the order.
    bool marked_during_write = false;
    bool local_refused = false;
    // The hook runs while the PATCH is being answered, between the save that sets the mark and the
    // save that puts the confirmed order in its place.
    platform_->SetHook([&](const shoptest::Logged& r) {
      if (r.method == "PATCH") {
        marked_during_write = StoredMarked("A-100");
        local_refused =
            HasCode(partner_.cache->LocalOrder(c_, owner_, "A-100"), "resource.conflict");
      }
      return std::optional<shoptest::Override>();
    });
    auto r = Write("A-100", tc.to);
    // Copied before the checks below read the store, so that its last entries are those of the
    // write.
    const std::vector<std::string> journal = store_->journal();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, (orders::StatusResult{.updated = true, .status = tc.to, .changed = true}));
    EXPECT_TRUE(marked_during_write);
    EXPECT_TRUE(local_refused);
    EXPECT_EQ(Requests("PATCH"), 1);
    // The single GET is the re-read after the write. The platform is not asked beforehand, because
    // the cached status "confirmed" differs from the target and no mark was taken over.
    EXPECT_EQ(Requests("GET"), 1);

    EXPECT_TRUE(Listed(orders::kStatusConfirmed).empty());
    // For inprocess the list already holds "A-101", so finding "A-100" at the back shows that the
    // moved row was added behind it.
    const Order moved = Listed(tc.to).back();
    EXPECT_EQ(moved.number, "A-100");
    EXPECT_FALSE(moved.status_pending);
    EXPECT_EQ(moved.lines_read_at, clock_.Now());
    EXPECT_FALSE(StoredMarked("A-100"));
    auto details = partner_.cache->details().Load(c_, owner_);
    ASSERT_TRUE(details && *details);
    EXPECT_EQ((*details)->orders->front().status, tc.to.String());
    const auto& numbers = *(*details)->reservation_numbers;
    // An order in process keeps its reservation number and queue row; a complete one loses both.
    EXPECT_EQ(std::find(numbers.begin(), numbers.end(), "A-100") != numbers.end(),
              tc.keeps_reservation);
    EXPECT_EQ((*details)->pending->orders->size(), tc.keeps_reservation ? 1u : 0u);

    // The observer saw the mark after it was stored and the settled order
    // before it was.
    const std::vector<Order> seen = store_->observed();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].status_pending);
    EXPECT_EQ(seen[0].pending_status, tc.to.String());
    EXPECT_FALSE(seen[1].status_pending);
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[journal.size() - 2], "ObserveOrderChange");
    EXPECT_EQ(journal.back(), "ReplaceOrderSnapshots");
  }
}

// Two stations that read the order before either wrote: the one that gets
// the gate second finds the target in the caches and at the platform and
// sends nothing; a platform that moved the order elsewhere meanwhile is
// written to again.
TEST_F(StatusWriteBackTest, AWriteThatReadTheOrderBeforeAnEarlierOneIsSentOnlyWhenNeeded) {
  Seed();
  ASSERT_TRUE(Write("A-100", orders::kStatusInProcess));
  ASSERT_EQ(Requests("PATCH"), 1);
  // Still passes confirmed as `from`, as a station with an old view would. The caches show
  // inprocess, which equals the target, so the platform is asked first; it agrees, and the call
  // returns before any mark is set.
  auto again = Write("A-100", orders::kStatusInProcess);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, (orders::StatusResult{
                        .updated = true, .status = orders::kStatusInProcess, .changed = false}));
  EXPECT_EQ(Requests("PATCH"), 1);
  EXPECT_FALSE(StoredMarked("A-100"));

  // Moved at the platform behind the caches: the write goes out.
  StatusWrite moved;
  // The caches still say inprocess, but the read before the write now shows another status. That
  // read settles nothing, so the order is marked and a second PATCH goes out.
  moved.to = orders::kStatusOnHoldFeedback;
  ASSERT_TRUE(platform_->simulator().SetStatus(c_, owner_, "A-100", moved));
  auto written = Write("A-100", orders::kStatusInProcess);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_TRUE(written->changed);
  EXPECT_EQ(Requests("PATCH"), 2);
}

TEST_F(StatusWriteBackTest, UnreadableConfirmationKeepsTheMarkAndRefusesASecondChange) {
  Seed();
  // Only the GET fails; the PATCH is applied. The result is therefore updated, while the failed
  // re-read leaves cache_pending and the mark in place.
  OnWrite({.status = 500}, "GET");
  auto r = Write("A-100", orders::kStatusInProcess);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->updated);
  EXPECT_TRUE(r->cache_pending);
  EXPECT_TRUE(StoredMarked("A-100"));

  platform_->SetHook(nullptr);
  // The platform answers again, yet the mark alone refuses the change: the preparation fails
  // before anything is sent, so the PATCH count below stays at 1.
  EXPECT_TRUE(HasCode(Write("A-100", orders::kStatusPickupReady, orders::kStatusInProcess),
                      "resource.conflict"));
  EXPECT_EQ(Requests("PATCH"), 1);
}

// A program killed while it wrote leaves its mark in the stored caches; the
// same change repeated by the program started again takes the mark over: it
// writes once when the write never reached the platform and not at all when
// it did, and leaves no mark behind. A mark of this program still refuses.
TEST_F(StatusWriteBackTest, ARepeatedChangeTakesOverTheMarkOfAnEndedProgram) {
  struct Case {
    const char* name;
    bool reached_platform;
    int patches;
  };
  for (const Case& tc : {Case{"never sent", false, 1}, Case{"sent before the end", true, 0}}) {
    SCOPED_TRACE(tc.name);
    OpenShop("");
    SetPendingMark(held_[0], true, orders::kStatusInProcess);
    // SetPendingMark alone gives a mark of the running program, as the last part of this test
    // shows. Another writer's name turns it into one whose program has ended.
    held_[0].pending_writer = "an-ended-run";
    Seed();
    if (tc.reached_platform) {
      // Stands for the write of the ended program that did arrive. It bypasses the request log, so
      // the expected count of 0 covers only the repeated change.
      ASSERT_TRUE(platform_->simulator().SetStatus(c_, owner_, "A-100",
                                                   StatusWrite{.to = orders::kStatusInProcess}));
    }
    auto r = Write("A-100", orders::kStatusInProcess);
    ASSERT_TRUE(r) << r.error().Message();
    // True in the second case although nothing was sent: the read that finds the target also
    // serves as the confirmation, and a confirmed change counts as updated.
    EXPECT_TRUE(r->updated);
    EXPECT_EQ(r->status, orders::kStatusInProcess);
    EXPECT_FALSE(r->cache_pending);
    EXPECT_EQ(Requests("PATCH"), tc.patches);
    EXPECT_FALSE(StoredMarked("A-100"));
    EXPECT_EQ(Listed(orders::kStatusInProcess).back().number, "A-100");
  }

  OpenShop("");
  SetPendingMark(held_[0], true, orders::kStatusInProcess);
  Seed();
  EXPECT_TRUE(HasCode(Write("A-100", orders::kStatusInProcess), "resource.conflict"));
  EXPECT_EQ(Requests("PATCH"), 0);
}

TEST_F(StatusWriteBackTest, WriteAppliedWithItsAnswerDroppedIsConfirmedByTheReRead) {
  Seed();
  // The platform applies the change but the client gets an error. The error is not an unsent mail,
  // so the re-read decides; it shows inprocess, and the write's error is dropped.
  OnWrite({.apply_then_drop = true});
  auto r = Write("A-100", orders::kStatusInProcess);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->updated);
  EXPECT_FALSE(r->cache_pending);
  EXPECT_EQ(Listed(orders::kStatusInProcess).back().number, "A-100");
  EXPECT_FALSE(StoredMarked("A-100"));
}

TEST_F(StatusWriteBackTest, ObserverRefusingThePendingOrderStopsTheWrite) {
  Seed();
  // Only the observer's call fails; storing still works. The pending order is stored before the
  // observer is asked, so the mark is already in the store when the refusal comes.
  store_->set_hook([](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "ObserveOrderChange") return errs::Fail(errs::New("office cache is down"));
    return {};
  });
  EXPECT_TRUE(HasCode(Write("A-100", orders::kStatusInProcess), "internal.error"));
  EXPECT_EQ(Requests("PATCH"), 0);
  store_->set_hook(nullptr);
  // Shows that the refusal caused a second store with the mark taken out.
  EXPECT_FALSE(StoredMarked("A-100"));
  EXPECT_FALSE(Listed(orders::kStatusConfirmed).front().status_pending);
}

TEST_F(StatusWriteBackTest, FailedWriteLeavesNoMarkOnlyWhenTheReReadShowsTheOldStatus) {
  Seed();
  // The PATCH fails without being applied, so the re-read finds "confirmed", the status held
  // before. The mark is removed and the caller still hears the write's error.
  OnWrite({.status = 503, .unhandled = true});
  EXPECT_FALSE(Write("A-100", orders::kStatusInProcess));
  EXPECT_FALSE(StoredMarked("A-100"));
  EXPECT_EQ(Requests("GET"), 1);

  // With the re-read failing as well, nobody knows: the mark stays.
  platform_->SetHook([](const shoptest::Logged&) {
    return std::optional<shoptest::Override>({.status = 503, .unhandled = true});
  });
  // Starts from unmarked caches again, since the first failure cleaned up. This time there is no
  // re-read to compare with, so the change can be neither confirmed nor ruled out.
  EXPECT_FALSE(Write("A-100", orders::kStatusInProcess));
  platform_->SetHook(nullptr);
  EXPECT_TRUE(StoredMarked("A-100"));
}

TEST_F(StatusWriteBackTest, ReReadOfAnotherShopOrderIsNotConfirmed) {
  OpenShop("other-shop-id");
  // Set after OpenShop, which would overwrite it. Number and status of the re-read match, but the
  // ids "shop-id" and "other-shop-id" do not, so the cached row is not replaced.
  held_[0].id = "shop-id";
  Seed();
  auto r = Write("A-100", orders::kStatusInProcess);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->updated);
  EXPECT_TRUE(r->cache_pending);
  EXPECT_TRUE(StoredMarked("A-100"));
}

TEST_F(StatusWriteBackTest, ConfirmationWithoutACachedTargetListKeepsTheMark) {
  // The re-read does confirm the change, but without a cached delivered list there is nowhere to
  // move the row. The patch is not saved a second time and the marked copies stay.
  Seed({orders::kStatusDelivered.code()});
  auto r = Write("A-101", orders::kStatusDelivered, orders::kStatusInProcess);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->cache_pending);
  EXPECT_TRUE(StoredMarked("A-101"));
}

TEST_F(StatusWriteBackTest, RefusedOrRehearsedWritesSendNothing) {
  Seed();
  // Both targets are refused as not settable before the gate is taken, so neither marks a copy.
  EXPECT_TRUE(HasCode(Write("A-100", orders::kStatusConfirmed), "order.status_not_settable"));
  EXPECT_TRUE(HasCode(Write("A-100", orders::kStatusCanceled), "order.status_not_settable"));
  PartnerOptions o = platform_->ClientOptions();
  o.snapshots = store_;
  // Every write is now a rehearsal. SetStatus answers from the target alone and returns before
  // MutateOneOrder, which is why the result is updated and simulated while no mark was set.
  o.rehearsing = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return true; };
  partner_ = partnertest::PartsFor(std::move(o));
  auto r = Write("A-100", orders::kStatusInProcess);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->updated);
  EXPECT_TRUE(r->simulated);
  // Checks the whole log and not just the paths of "A-100": a rehearsal makes no read either.
  EXPECT_TRUE(platform_->Requests().empty());
  EXPECT_FALSE(StoredMarked("A-100"));
}

TEST_F(StatusWriteBackTest, ColdDetailsWriteAndReReadButStoreNothing) {
  // The caches are not seeded here, so the preparation returns no patch. The write still runs,
  // changing the simulated shop without a logged request.
  const auto write = [&](const ctx::Context&) -> errs::Result<orders::StatusResult> {
    EXPECT_TRUE(platform_->simulator()
                    .SetStatus(c_, owner_, "A-100", StatusWrite{.to = orders::kStatusInProcess})
                    .has_value());
    return orders::StatusResult{.updated = true, .status = orders::kStatusInProcess};
  };
  auto r = partner_.orders->MutateOrderStatus(c_, owner_, Number("A-100"), orders::kStatusConfirmed,
                                              orders::kStatusInProcess, write);
  ASSERT_TRUE(r) << r.error().Message();
  // The re-read shows the target, but with no patch there is nothing to settle, and the change
  // keeps its pending state from before the write.
  EXPECT_TRUE(r->cache_pending);
  EXPECT_EQ(Requests("GET"), 1);
  EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), 0);
}

TEST_F(StatusWriteBackTest, WithheldOrUnsentDashboardWritesTakeTheMarkOutUnread) {
  Seed();
  const auto mutate = [&](orders::StatusWork write) {
    return partner_.orders->MutateOrderStatus(c_, owner_, Number("A-100"), orders::kStatusConfirmed,
                                              orders::kStatusInProcess, std::move(write));
  };
  auto unsent = mutate([](const ctx::Context&) -> errs::Result<orders::StatusResult> {
    return errs::Fail(domain::customermail::Unsent(errs::New("no mail template")));
  });
  ASSERT_FALSE(unsent);
  // Removing the mark passes the write's error through, so the caller can still tell that no mail
  // went out.
  EXPECT_TRUE(domain::customermail::IsUnsent(unsent.error()));
  EXPECT_FALSE(StoredMarked("A-100"));

  // Looks like a finished write apart from `simulated`. That flag alone makes the mutation treat
  // it as withheld, remove the mark and hand the result back unchanged, with cache_pending false.
  const orders::StatusResult dry{.updated = true,
                                 .status = orders::kStatusInProcess,
                                 .via_dashboard = true,
                                 .simulated = true};
  auto simulated =
      mutate([&](const ctx::Context&) -> errs::Result<orders::StatusResult> { return dry; });
  ASSERT_TRUE(simulated) << simulated.error().Message();
  EXPECT_EQ(*simulated, dry);
  EXPECT_FALSE(StoredMarked("A-100"));
  // Covers both calls above: when nothing left the system there is nothing to re-read.
  EXPECT_EQ(Requests("GET"), 0);

  // An empty callback is refused before the caches or the gate are touched.
  EXPECT_EQ(partner_.orders
                ->MutateOrderStatus(c_, owner_, Number("A-100"), orders::kStatusConfirmed,
                                    orders::kStatusInProcess, nullptr)
                .error()
                .Message(),
            kErrMutationMissing.Message());
}

TEST_F(StatusWriteBackTest, DashboardWriteWithoutUpdatedIsDecidedByTheReRead) {
  Seed();
  // The write reaches the platform but reports nothing useful.
  auto r = partner_.orders->MutateOrderStatus(
      c_, owner_, Number("A-100"), orders::kStatusConfirmed, orders::kStatusInProcess,
      [&](const ctx::Context&) -> errs::Result<orders::StatusResult> {
        EXPECT_TRUE(platform_->simulator()
                        .SetStatus(c_, owner_, "A-100", StatusWrite{.to = orders::kStatusInProcess})
                        .has_value());
        // Reporting neither `updated` nor the target status sends the change to its re-read. That
        // finds inprocess and fills in updated, status and changed; via_dashboard stays as the
        // callback set it.
        return orders::StatusResult{.status = orders::kStatusNone, .via_dashboard = true};
      });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (orders::StatusResult{.updated = true,
                                      .status = orders::kStatusInProcess,
                                      .changed = true,
                                      .via_dashboard = true}));
  EXPECT_EQ(Listed(orders::kStatusInProcess).back().number, "A-100");

  // One that did not reach it stands as written and leaves no mark.
  auto missed = partner_.orders->MutateOrderStatus(
      c_, owner_, Number("A-101"), orders::kStatusInProcess, orders::kStatusPickupReady,
      [](const ctx::Context&) -> errs::Result<orders::StatusResult> {
        // Here the re-read still finds inprocess, the status held before, so the mark comes out.
        // The internal "not confirmed" error is stripped, and the callback's own answer is
        // returned as a success.
        return orders::StatusResult{.status = orders::kStatusNone, .via_dashboard = true};
      });
  ASSERT_TRUE(missed) << missed.error().Message();
  EXPECT_EQ(*missed, (orders::StatusResult{.status = orders::kStatusNone, .via_dashboard = true}));
  EXPECT_FALSE(StoredMarked("A-101"));
}

TEST_F(StatusWriteBackTest, PreparationRefusesOrdersNotCachedExactlyOnce) {
  Seed();
  Order twice = held_[0];
  twice.status = "new";
  OrderListings lists;
  for (orders::Status status : orders::AllStatuses()) {
    auto held = partner_.cache->lists().Read(c_, owner_, status);
    ASSERT_TRUE(held && *held);
    lists[status.code()] = **held;
  }
  // "A-100" now sits in the confirmed and the new list, so the preparation counts it twice and
  // cannot tell which row is the real one.
  lists[orders::kStatusNew.code()].push_back(twice);
  auto details = partner_.cache->details().Load(c_, owner_);
  ASSERT_TRUE(details && *details);
  ASSERT_TRUE(partner_.cache->StoreOrderCaches(
      c_, owner_, partner_.cache->lists().GenerationOf(owner_),
      partner_.cache->details().GenerationOf(owner_), lists, **details));
  // absence_allowed excuses an order found in no list, never one found in two.
  for (bool absence_allowed : {false, true}) {
    EXPECT_TRUE(HasCode(partner_.cache->PrepareOrderObservation(
                            c_, owner_, "A-100", absence_allowed, orders::kStatusInProcess),
                        "order.source_mismatch"));
  }
  EXPECT_TRUE(HasCode(
      partner_.cache->PrepareOrderObservation(c_, owner_, "Z-9", false, orders::kStatusInProcess),
      "order.source_mismatch"));
  auto absent =
      partner_.cache->PrepareOrderObservation(c_, owner_, "Z-9", true, orders::kStatusInProcess);
  ASSERT_TRUE(absent) << absent.error().Message();
  // The patch exists because the details are cached, even though no row was marked. `previous`
  // then carries the number and nothing else.
  EXPECT_TRUE(absent->patch);
  EXPECT_EQ(absent->previous, Order{.number = "Z-9"});
}

TEST_F(StatusWriteBackTest, PreparationNeedsListsStoredWithTheDetails) {
  // No details: no patch and no failure.
  auto none =
      partner_.cache->PrepareOrderObservation(c_, owner_, "A-100", false, orders::kStatusInProcess);
  // Without details the call ends before it looks at the lists, so not finding the order there is
  // no error.
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->patch);

  const clock::Instant at = clock_.Now();
  OrderDetailSnapshot details{.orders = std::vector<Order>{held_[0]},
                              .reservation_numbers = std::vector<std::string>{"A-100"},
                              .fetched_at = at,
                              .reservations_complete = true};
  // One nanosecond between the two fetch times is enough: the comparison is for equality, with no
  // tolerance.
  OrderStatusSnapshot list{.status = orders::kStatusConfirmed,
                           .orders = std::vector<Order>{held_[0]},
                           .fetched_at = at + std::chrono::nanoseconds(1)};
  // Planted straight into the store, because StoreOrderCaches writes lists and details together
  // and so would not give this mismatch.
  store_->Plant(owner_, {*EncodeOrderStatusSnapshot(list)}, *EncodeOrderDetailSnapshot(details));
  EXPECT_TRUE(HasCode(
      partner_.cache->PrepareOrderObservation(c_, owner_, "A-100", false, orders::kStatusInProcess),
      "data.snapshot_cold"));
}

// The dashboard's road of a status write: the order is read from the
// caches, and the write, made by the dashboard (here straight into the
// simulated shop), runs as the partner's status mutation.
class DashboardSource final : public orders::Source {
 public:
  // Keeps references only; the partner parts and the platform must outlive the source.
  DashboardSource(PartnerParts& partner, shoptest::Platform& platform)
      : partner_(partner), platform_(platform) {}
  errs::Result<orders::Order> Order(const ctx::Context& c, const tenant::ID& tenant,
                                    const orders::OrderNumber& number) override {
    // A marked order is refused here with resource.conflict, so a change still pending stops the
    // next one at its first read.
    KV_ASSIGN_OR_RETURN(shop::Order held, partner_.cache->LocalOrder(c, tenant, number.String()));
    orders::Order out;
    out.number = number;
    out.status = orders::ClassifyStatus(held.status);
    return out;
  }
  errs::Result<std::vector<orders::Order>> OrdersByStatus(const ctx::Context&, const tenant::ID&,
                                                          orders::Status,
                                                          const orders::Query&) override {
    return std::vector<orders::Order>{};
  }
  errs::Result<orders::StatusResult> SetStatus(const ctx::Context& c, const tenant::ID& tenant,
                                               const orders::OrderNumber& number,
                                               orders::Status target,
                                               const orders::WriteOptions& options) override {
    return partner_.orders->MutateOrderStatus(
        c, tenant, number, options.from, target,
        [&](const ctx::Context& wc) -> errs::Result<orders::StatusResult> {
          // A refusal by the simulated shop goes back as the write's error, and the mutation's
          // re-read then decides what becomes of the mark.
          KV_TRY(platform_.simulator().SetStatus(wc, tenant, number.String(),
                                                 StatusWrite{.to = target}));
          return orders::StatusResult{
              .updated = true, .status = target, .changed = true, .via_dashboard = true};
        });
  }

 private:
  PartnerParts& partner_;
  shoptest::Platform& platform_;
};

TEST_F(StatusWriteBackTest, ChangeStatusOverTheStatusMutationMovesTheOrderEverywhere) {
  Seed();
  DashboardSource source(partner_, *platform_);
  auto r = orders::ChangeStatus(c_, owner_, source, nullptr, Number("A-100"),
                                orders::kStatusInProcess, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->updated);
  EXPECT_FALSE(r->cache_pending);
  EXPECT_EQ(platform_->simulator().Order(c_, owner_, "A-100")->status, "inprocess");
  // The order came from the caches and the write went around the log, so the only request is the
  // mutation's own re-read.
  EXPECT_EQ(Requests("GET"), 1);
  EXPECT_TRUE(Listed(orders::kStatusConfirmed).empty());
  EXPECT_EQ(Listed(orders::kStatusInProcess).back().number, "A-100");
  EXPECT_FALSE(StoredMarked("A-100"));
  // LocalOrder refuses an order while it is marked; an answer here shows that local reads work
  // again after the change.
  auto local = partner_.cache->LocalOrder(c_, owner_, "A-100");
  ASSERT_TRUE(local) << local.error().Message();
  EXPECT_EQ(local->status, "inprocess");
}

}  // namespace statustest
}  // namespace kalvento::integrations::shop
