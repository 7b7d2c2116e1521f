/*
 * Checks the order cache against an in-memory snapshot store and a test platform that logs its
 * requests. Three fixtures build on one another: the first seeds the store directly and leaves the
 * cache's memory cold, the second adds rows with line read times and an address, the third writes
 * through StoreOrderCaches with the current generations. Data put straight into the store reaches
 * memory on the next read, so a test that has already read must invalidate before it seeds again.
 * The tests cover gated mutations and their refusals, list and snapshot reads, single reads from
 * the platform, and local order reads. Store hooks and call counts tell an answer from memory from
 * one that went to the store.
 */
#include "internal/integrations/shop/order_cache.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/shoptest/snapshot_store.h"

namespace kalvento::integrations::shop {
namespace {

namespace orders = domain::orders;
using partnertest::HasCode;

// The cache's gate and the order source's status write-back as the one
// coordinator the composition root hands the cancel run.
class Coordinator final : public orders::OrderMutationCoordinator,
                          public orders::OrderStatusMutationCoordinator {
 public:
  explicit Coordinator(PartnerParts parts) : parts_(std::move(parts)) {}
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                  const orders::Work& work) override {
    return parts_.cache->MutateOrders(c, pharmacy, work);
  }
  errs::Result<orders::StatusResult> MutateOrderStatus(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       const orders::OrderNumber& number,
                                                       orders::Status from, orders::Status to,
                                                       const orders::StatusWork& write) override {
    return parts_.orders->MutateOrderStatus(c, pharmacy, number, from, to, write);
  }

 private:
  PartnerParts parts_;
};

// Starts each test with a stored set that lists just the confirmed status, with A-100 as its one
// row and as the one entry of a complete reservation set. Other statuses are therefore cold, not
// empty, until a test stores them.
class MutateOrdersTest : public partnertest::PlatformTest {
 protected:
  MutateOrdersTest() {
    PartnerOptions o = platform_.ClientOptions();
    // The cache must get the same store object that the tests hold, since they seed it, hook it
    // and ask it what it holds. Default member initializers run before this body, so store_ is
    // already set.
    o.snapshots = store_;
    partner_ = partnertest::PartsFor(std::move(o));
    const clock::Instant at = clock_.Now();
    Order row = partnertest::PlatformOrder("A-100", "confirmed");
    EXPECT_TRUE(store_->ReplaceOrderSnapshots(
        c_, owner_,
        {{.status = orders::kStatusConfirmed, .orders = std::vector<Order>{row}, .fetched_at = at}},
        {.orders = std::vector<Order>{row},
         .reservation_numbers = std::vector<std::string>{"A-100"},
         .fetched_at = at,
         .reservations_complete = true}));
  }

  // Loads both caches from the store.
  void Warm() {
    // The result has two layers: the outer one is false when the read failed, the inner one when
    // nothing is held. Both are needed, since a cold cache is a successful read with no list.
    auto list = partner_.cache->lists().Read(c_, owner_, orders::kStatusConfirmed);
    ASSERT_TRUE(list && *list);
    auto details = partner_.cache->details().Read(c_, owner_);
    ASSERT_TRUE(details && *details);
  }

  // A background run of the gate that waits for its cancellation and
  // reports it; returns once the run has started.
  std::thread RunUntilCancelled() {
    // The future is taken before the promise moves into the thread's closure; the closure is
    // mutable because set_value changes the promise it owns.
    std::promise<void> running;
    std::future<void> started = running.get_future();
    std::thread background([this, running = std::move(running)]() mutable {
      auto r = partner_.cache->gate().RunBackground(c_, [&](const ctx::Context& bc) {
        running.set_value();
        // Blocks until the gate cancels this run's context, so the run cannot end by itself. A
        // test that joins the thread would hang if nothing preempted the run.
        bc.Wait();
        return errs::Result<void>(errs::Fail(bc.Err()));
      });
      EXPECT_TRUE(!r && errs::Is(r.error(), ctx::kCanceled));
    });
    // Without this wait the caller's mutation could pass the gate before the background run
    // entered it, and there would be nothing to cancel. The returned thread must be joined, as
    // destroying a joinable std::thread ends the process.
    started.wait();
    return background;
  }

  const ctx::Context c_ = ctx::Background();
  std::shared_ptr<shoptest::MemorySnapshotStore> store_ =
      std::make_shared<shoptest::MemorySnapshotStore>();
  PartnerParts partner_;
};

// The drop comes before the work and is not undone when the work fails: the dashboard may have
// changed orders before it refused. The error must come back as the very one the work returned.
TEST_F(MutateOrdersTest, FailingMutationStillLeavesTheCachesEmpty) {
  Warm();
  const errs::Error failed = errs::New("the dashboard refused");
  bool caches_cold_inside = false;
  auto r = partner_.cache->MutateOrders(c_, owner_, [&](const ctx::Context&) -> errs::Result<void> {
    // Asks for the fetch time rather than reading the list, because this looks at memory alone
    // while the work is still running. Warm loaded the list beforehand, so its absence here is the
    // effect of the drop.
    caches_cold_inside = !partner_.cache->lists().FetchTimeOf(owner_, orders::kStatusConfirmed);
    return errs::Fail(failed);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), failed));
  EXPECT_TRUE(caches_cold_inside);
  EXPECT_FALSE(store_->Holds(owner_));
  // Each generation stands at 1 after the single drop; the failure of the work adds no second one.
  // A refresh that took its generations before the drop holds 0 and can no longer store.
  EXPECT_EQ(partner_.cache->lists().GenerationOf(owner_), 1u);
  EXPECT_EQ(partner_.cache->details().GenerationOf(owner_), 1u);
  // The read succeeds and finds no list, so the stored copy is gone as well; had only memory been
  // emptied, this read would load A-100 again.
  auto list = partner_.cache->lists().Read(c_, owner_, orders::kStatusConfirmed);
  ASSERT_TRUE(list);
  EXPECT_FALSE(*list);
  // The count of interactive operations must fall back to 0 on the failure path too, or the gate
  // would go on treating an operation as running.
  EXPECT_EQ(partner_.cache->gate().interactive(), 0);
}

// Three refusals, each at an earlier point than the work: another pharmacy, no work at all, and a
// store that cannot delete. The same work is passed to the first and the last, so one flag covers
// both.
TEST_F(MutateOrdersTest, RefusalsRunNoMutation) {
  bool ran = false;
  const orders::Work work = [&](const ctx::Context&) -> errs::Result<void> {
    ran = true;
    return {};
  };
  EXPECT_TRUE(HasCode(partner_.cache->MutateOrders(c_, tenant::MustParse("apotheke-nord"), work),
                      "tenant.unknown"));
  auto missing = partner_.cache->MutateOrders(c_, owner_, nullptr);
  EXPECT_TRUE(HasCode(missing, "internal.error"));
  EXPECT_TRUE(!missing && errs::Is(missing.error(), kErrMutationMissing));
  // The first two refusals come before the drop, so they cost the pharmacy none of its cached
  // orders.
  EXPECT_TRUE(store_->Holds(owner_));

  const errs::Error down = errs::New("store down");
  // Fails deletions and lets the other store operations through, so that the load further down is
  // not stopped by the hook itself.
  store_->set_hook([&](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "DeleteOrderSnapshots") return errs::Fail(down);
    return {};
  });
  auto blocked = partner_.cache->MutateOrders(c_, owner_, work);
  EXPECT_TRUE(HasCode(blocked, "internal.error"));
  EXPECT_TRUE(!blocked && errs::Is(blocked.error(), down));
  EXPECT_FALSE(ran);
  // The stale stored set stays out of memory until the next store.
  auto list = partner_.cache->lists().Read(c_, owner_, orders::kStatusConfirmed);
  // The store still holds the confirmed list and would answer a load, yet the read finds nothing:
  // after a failed deletion the cache must not bring back rows it was told to drop.
  ASSERT_TRUE(list);
  EXPECT_FALSE(*list);
}

// The background run ends only through cancellation, so both the mutation's return and the join
// depend on the gate cancelling it. The thread is joined before the checks.
TEST_F(MutateOrdersTest, MutationPreemptsABackgroundRun) {
  std::thread background = RunUntilCancelled();
  bool ran = false;
  auto r = partner_.cache->MutateOrders(c_, owner_, [&](const ctx::Context&) -> errs::Result<void> {
    ran = true;
    return {};
  });
  background.join();
  EXPECT_TRUE(r);
  EXPECT_TRUE(ran);
}

// Stores the given lists (status, rows) as one set with an empty complete
// detail snapshot.
void StoreLists(shoptest::MemorySnapshotStore& store, const tenant::ID& pharmacy, clock::Instant at,
                const std::vector<std::pair<orders::Status, std::vector<Order>>>& lists) {
  // Writes past the cache, so memory and generations stay as they were. When memory may already
  // hold lists, invalidate first and call this second; the other way round the invalidation would
  // delete the new set.
  std::vector<OrderStatusSnapshot> snapshots;
  for (const auto& [status, rows] : lists) {
    snapshots.push_back({.status = status, .orders = rows, .fetched_at = at});
  }
  // A fatal assertion leaves just this function, which is why it returns void; the calling test
  // goes on.
  ASSERT_TRUE(store.ReplaceOrderSnapshots(ctx::Background(), pharmacy, snapshots,
                                          {.orders = std::vector<Order>{},
                                           .reservation_numbers = std::vector<std::string>{},
                                           .fetched_at = at,
                                           .reservations_complete = true}));
}

TEST_F(MutateOrdersTest, CancelOrdersRunsEachOrderThroughTheStatusWriteBack) {
  // A refresh stores every status at once.
  const clock::Instant at = clock_.Now();
  Order row = partnertest::PlatformOrder("A-100", "confirmed");
  std::vector<OrderStatusSnapshot> lists;
  // Every status gets a list, empty except for confirmed, because an order change works on the
  // whole set of cached lists. The empty canceled list is where A-100 has to arrive.
  for (orders::Status status : orders::AllStatuses()) {
    lists.push_back({.status = status,
                     .orders = status == orders::kStatusConfirmed ? std::vector<Order>{row}
                                                                  : std::vector<Order>{},
                     .fetched_at = at});
  }
  // The detail snapshot holds the same row as the confirmed list and names it in the reservation
  // set, so the change has copies in both caches to mark and settle.
  ASSERT_TRUE(
      store_->ReplaceOrderSnapshots(c_, owner_, lists,
                                    {.orders = std::vector<Order>{row},
                                     .reservation_numbers = std::vector<std::string>{"A-100"},
                                     .fetched_at = at,
                                     .reservations_complete = true}));
  orders::CancelDeps deps;
  deps.canceller = partner_.client;
  // One object serves as both coordinators. The second dependency is a raw pointer into it, so
  // this local must outlive the cancel run.
  auto coordinator = std::make_shared<Coordinator>(partner_);
  deps.mutations = coordinator;
  deps.status_mutations = coordinator.get();
  deps.invalidator = partner_.cache;
  bool written_in_gate = false;
  platform_.SetHook([&](const shoptest::Logged& r) {
    // Recorded while the platform handles the write: exactly one interactive operation means the
    // status write runs inside the gate and is counted once. The hook returns no override.
    if (r.method == "PATCH") written_in_gate = partner_.cache->gate().interactive() == 1;
    return std::optional<shoptest::Override>();
  });
  orders::BulkCancelRequest request;
  request.targets = {{.number = *orders::ParseOrderNumber("A-100"), .shop_id = ""}};
  orders::CancelRun run = orders::CancelOrders(c_, owner_, deps, request);
  ASSERT_FALSE(run.err) << run.err.Message();
  EXPECT_EQ(run.result.cancelled, 1);
  EXPECT_TRUE(written_in_gate);
  // Written, re-read, and the confirmed order moved in the caches.
  const auto requests = platform_.Requests();
  // Two requests and in this order: the write, then a read of the order. The cache moves the order
  // on what the read confirms, not on the write's answer alone.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_TRUE(requests[0].path.ends_with("/orders/A-100/status")) << requests[0].path;
  EXPECT_EQ(requests[1].method, "GET");
  auto canceled = partner_.cache->lists().Read(c_, owner_, orders::kStatusCanceled);
  ASSERT_TRUE(canceled && *canceled);
  ASSERT_EQ((*canceled)->size(), 1u);
  // The order was marked pending while its change was on the way; a mark left here would make
  // later local reads answer resource.conflict.
  EXPECT_FALSE((*canceled)->front().status_pending);
  EXPECT_EQ(partner_.cache->gate().interactive(), 0);
}

class PartnerReadsTest : public MutateOrdersTest {
 protected:
  // Fills exactly what the list form strips or keeps, and gives the row the line read time without
  // which LocalOrder treats it as cold. Tests build the same row again to compare it, which holds
  // as long as clock_ shows the same instant.
  Order Detailed(std::string number, std::string status) {
    Order o = partnertest::PlatformOrder(std::move(number), std::move(status));
    o.lines_read_at = clock_.Now();
    o.lines_proven_at = clock_.Now();
    o.delivery.street = "Hauptstraße 1";
    return o;
  }
};

TEST_F(PartnerReadsTest, OrdersByStatusServesTheListFormFromTheCache) {
  const std::vector<Order> rows = {Detailed("A-1", "new"), Detailed("A-2", "new"),
                                   Detailed("A-3", "new")};
  StoreLists(*store_, owner_, clock_.Now(), {{orders::kStatusNew, rows}});
  // A limit of 2 cuts three rows to two, 0 means no limit, and 5 exceeds what is held and returns
  // all three. The cut keeps the front of the list, so A-1 stays first.
  for (const auto& [limit, want] :
       std::vector<std::pair<int, std::size_t>>{{2, 2}, {0, 3}, {5, 3}}) {
    auto listed = partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusNew, {.limit = limit});
    ASSERT_TRUE(listed) << limit;
    ASSERT_EQ(listed->size(), want) << limit;
    EXPECT_EQ((*listed)[0].number, "A-1");
  }
  auto listed = partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusNew, {});
  ASSERT_TRUE(listed);
  const Order& first = (*listed)[0];
  // The list form drops the lines together with their read time, so that a stripped row cannot
  // pass for one read in detail. The proof time stays, as it says when the lines were last
  // confirmed.
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(first.lines_read_at, clock::Instant{});
  EXPECT_EQ(first.lines_proven_at, clock_.Now());
  EXPECT_EQ(first.delivery, domain::shipping::Address{});
  // The cache still holds the full rows.
  auto held = partner_.cache->lists().Read(c_, owner_, orders::kStatusNew);
  // The stripping happens on the copies handed out. If it touched the held rows, later detail
  // reads from the lists would find no lines.
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(**held, rows);
  EXPECT_TRUE(platform_.Requests().empty());
}

// With every store operation failing, an answer other than internal.error shows that the argument
// was refused before the store was asked.
TEST_F(PartnerReadsTest, OrdersByStatusRefusals) {
  store_->set_hook([](const ctx::Context&, std::string_view) -> errs::Result<void> {
    return errs::Fail(errs::New("store down"));
  });
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusUnrecognised, {}),
                      "order.status_unknown"));
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusNew,
                                                     {.updated_since = clock_.Now()}),
                      "order.filter_unsupported"));
  // Neither the unknown status nor the unsupported filter reached the store; the next call, with
  // valid arguments, does and reports its failure.
  EXPECT_EQ(store_->calls("LoadOrderStatusSnapshot"), 0);
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusNew, {}),
                      "internal.error"));
  // The store is still failing here, so tenant.unknown also shows that the owner check precedes
  // the load.
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, tenant::MustParse("apotheke-nord"),
                                                     orders::kStatusNew, {}),
                      "tenant.unknown"));
  store_->set_hook(nullptr);
  // The set stored by the fixture lists "confirmed" only.
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusCanceled, {}),
                      "data.snapshot_cold"));
}

// A status without a list and a status with an empty list differ: the first makes the whole answer
// cold, the second contributes no rows.
TEST_F(PartnerReadsTest, OrderSnapshotsNeedsEveryStatus) {
  std::vector<std::pair<orders::Status, std::vector<Order>>> lists;
  for (orders::Status status : orders::AllStatuses()) {
    if (status == orders::kStatusOnHoldOther) continue;
    lists.push_back({status, {}});
  }
  // Places rows by position and so relies on AllStatuses giving new first and confirmed second.
  lists[0].second = {Detailed("A-1", "new")};
  lists[1].second = {Detailed("A-2", "confirmed")};
  StoreLists(*store_, owner_, clock_.Now(), lists);
  EXPECT_TRUE(HasCode(partner_.cache->OrderSnapshots(c_, owner_), "data.snapshot_cold"));

  lists.push_back({orders::kStatusOnHoldOther, {Detailed("A-3", "onhold_other")}});
  // Clears what the failed read may have loaded into memory, before the full set is stored. Done
  // after StoreLists it would delete that set.
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  StoreLists(*store_, owner_, clock_.Now(), lists);
  auto all = partner_.cache->OrderSnapshots(c_, owner_);
  ASSERT_TRUE(all);
  // Three rows from all the lists together: A-1, A-2 and A-3, the rest being empty.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], Detailed("A-1", "new"));
  EXPECT_EQ((*all)[2].number, "A-3");

  // A list without a read time. It is planted in encoded form, and the reader has to reject it.
  OrderStatusSnapshot broken{
      .status = orders::kStatusNew, .orders = std::vector<Order>{}, .fetched_at = {}};
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  store_->Plant(owner_, {*EncodeOrderStatusSnapshot(broken)}, "{}");
  auto invalid = partner_.cache->OrderSnapshots(c_, owner_);
  // Stored data that is present but invalid is internal.error with its cause, not
  // data.snapshot_cold, so a damaged set is not mistaken for one that was never stored.
  EXPECT_TRUE(HasCode(invalid, "internal.error"));
  EXPECT_TRUE(!invalid && errs::Is(invalid.error(), kErrSnapshotInvalid));
}

TEST_F(PartnerReadsTest, OrderReadsOneOrderFromThePlatform) {
  // Outer blanks are trimmed while the inner space belongs to the number. In the path the slash
  // becomes %2F and so stays within one segment, the space %20, and ü its two UTF-8 bytes %C3%BC.
  auto slashed = partner_.client->Order(c_, owner_, "  A/102 ü ");
  ASSERT_TRUE(slashed) << slashed.error().Message();
  EXPECT_EQ(slashed->number, "A/102 ü");
  EXPECT_FALSE(slashed->lines.empty());
  const auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_TRUE(requests[0].path.ends_with("/orders/A%2F102%20%C3%BC")) << requests[0].path;

  // The platform's own refusal comes back as the client's fault.
  EXPECT_FALSE(partner_.client->Order(c_, owner_, "Z-404"));
  EXPECT_TRUE(HasCode(partner_.client->Order(c_, owner_, "  "), "validation.required"));
  // A successful status with a null order is still no order: the client turns it into its own
  // error rather than returning an empty one.
  AnswerWith(shoptest::Override{.status = 200, .body = R"({"data":{"order":null}})"});
  auto unknown = partner_.client->Order(c_, owner_, "Z-404");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errs::Is(unknown.error(), kErrOrderNotKnown));

  // An answer that names another order is refused, since storing it would file B-7's data under
  // A-100.
  AnswerWith(R"({"data":{"order":{"orderNumber":"B-7","status":"new"}}})");
  EXPECT_TRUE(HasCode(partner_.client->Order(c_, owner_, "A-100"), "order.source_mismatch"));
  // An answer without a number is accepted and takes the requested one, trimmed: " A-100" comes
  // back as "A-100".
  AnswerWith(R"({"data":{"order":{"status":"new"}}})");
  auto unnumbered = partner_.client->Order(c_, owner_, " A-100");
  ASSERT_TRUE(unnumbered) << unnumbered.error().Message();
  EXPECT_EQ(unnumbered->number, "A-100");
}

// Invalidation passes the gate as an interactive operation with no work, so it preempts a
// background run just as a mutation does.
TEST_F(PartnerReadsTest, InvalidateOrdersCancelsABackgroundRunAndLeavesListsCold) {
  Warm();
  std::thread background = RunUntilCancelled();
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  background.join();
  // Reading each status again would reload the confirmed list if the store still had it, so this
  // covers the stored copy as well as memory.
  for (orders::Status status : orders::AllStatuses()) {
    EXPECT_TRUE(
        HasCode(partner_.cache->OrdersByStatus(c_, owner_, status, {}), "data.snapshot_cold"))
        << status;
  }
}

class LocalReadsTest : public PartnerReadsTest {
 protected:
  // Stores lists for every status (the given rows under "new") and the
  // details through the client, as a refresh pass would.
  errs::Result<void> Store(std::vector<Order> rows, OrderDetailSnapshot details) {
    // Lists every status first, since a complete detail set is refused when a stock-reserving
    // status has no list. The rows then go under new whatever status they carry themselves.
    OrderListings listings;
    for (orders::Status status : orders::AllStatuses()) listings[status.code()] = {};
    listings[orders::kStatusNew.code()] = std::move(rows);
    // Reads the generations at the moment of the call, so a store made after an invalidation
    // counts as current. A stale store has to pass older values itself.
    return partner_.cache->StoreOrderCaches(
        c_, owner_, partner_.cache->lists().GenerationOf(owner_),
        partner_.cache->details().GenerationOf(owner_), listings, details);
  }
  // The held rows and the numbers are separate on purpose: the numbers decide which orders belong
  // to the reservation set and in what order, and held may contain more.
  OrderDetailSnapshot CompleteSet(std::vector<Order> held, std::vector<std::string> numbers) {
    return {.orders = std::move(held),
            .reservation_numbers = std::move(numbers),
            .fetched_at = clock_.Now(),
            .reservations_complete = true};
  }
};

TEST_F(LocalReadsTest, StoreOrderCachesWritesMemoryAndStoreUnlessInvalidated) {
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  // Taken before the second invalidation, these generations stand for a refresh that started
  // reading too early. Its store must fail and write nothing, or it would bring back orders
  // dropped in the meantime.
  const std::uint64_t lists_before = partner_.cache->lists().GenerationOf(owner_);
  const std::uint64_t details_before = partner_.cache->details().GenerationOf(owner_);
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  OrderListings listings;
  for (orders::Status status : orders::AllStatuses()) listings[status.code()] = {};
  auto stale = partner_.cache->StoreOrderCaches(c_, owner_, lists_before, details_before, listings,
                                                CompleteSet({}, {}));
  ASSERT_FALSE(stale);
  EXPECT_TRUE(errs::Is(stale.error(), kErrRefreshInvalidated));
  EXPECT_FALSE(store_->Holds(owner_));

  // A complete set must list every stock-reserving status.
  listings.erase(orders::kStatusOnHoldOther.code());
  auto partial = partner_.cache->StoreOrderCaches(
      c_, owner_, partner_.cache->lists().GenerationOf(owner_),
      partner_.cache->details().GenerationOf(owner_), listings, CompleteSet({}, {}));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(errs::Is(partial.error(), kErrSnapshotInvalid));

  ASSERT_TRUE(Store({Detailed("A-1", "new")}, CompleteSet({Detailed("A-1", "new")}, {"A-1"})));
  // Counts the loads after the store and compares them after the read: an unchanged count means
  // the list came from memory.
  const int loads = store_->calls("LoadOrderStatusSnapshot");
  auto listed = partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusNew, {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(store_->calls("LoadOrderStatusSnapshot"), loads);
  EXPECT_TRUE(store_->Holds(owner_));
}

TEST_F(LocalReadsTest, StoreLiftsTheBlockOfAFailedDeletion) {
  // Only deletion fails, so a whole set can still be replaced in the store.
  store_->set_hook([](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "DeleteOrderSnapshots") return errs::Fail(errs::New("store down"));
    return {};
  });
  // The fixture's confirmed list survives in the store, and the cold answer that follows comes
  // from the block, not from an empty store.
  ASSERT_FALSE(partner_.cache->InvalidateOrders(c_, owner_));
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusConfirmed, {}),
                      "data.snapshot_cold"));
  // A successful store replaces the stale set, so its data may be read again. The second failed
  // deletion blocks anew, and the second store must lift that block too.
  ASSERT_TRUE(Store({}, CompleteSet({}, {})));
  ASSERT_FALSE(partner_.cache->InvalidateOrders(c_, owner_));
  // Still blocked after the second failed deletion, lifted by a store.
  ASSERT_TRUE(Store({Detailed("A-1", "new")}, CompleteSet({}, {})));
  store_->set_hook(nullptr);
  auto listed = partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusNew, {});
  ASSERT_TRUE(listed);
  // One row, from the second store; the first one had left the new list empty.
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(LocalReadsTest, LocalOrderLooksAtDetailsQueueAndLists) {
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  EXPECT_TRUE(HasCode(partner_.cache->LocalOrder(c_, owner_, "A-1"), "data.snapshot_cold"));

  // Four cases: A-1 is held in detail, A-2 is marked pending, A-3 is in the list alone but has its
  // lines, and A-4 is in the list with no line read time.
  Order pending = Detailed("A-2", "new");
  pending.status_pending = true;
  Order listed_only = Detailed("A-3", "new");
  Order never_read = Detailed("A-4", "new");
  never_read.lines_read_at = {};
  ASSERT_TRUE(Store({Detailed("A-1", "new"), pending, listed_only, never_read},
                    CompleteSet({Detailed("A-1", "new"), pending}, {"A-1", "A-2"})));

  auto held = partner_.cache->LocalOrder(c_, owner_, " A-1 ");
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, Detailed("A-1", "new"));
  EXPECT_TRUE(HasCode(partner_.cache->LocalOrder(c_, owner_, "A-2"), "resource.conflict"));
  auto from_list = partner_.cache->LocalOrder(c_, owner_, "A-3");
  ASSERT_TRUE(from_list);
  EXPECT_EQ(from_list->number, "A-3");
  // Being listed is not enough: without a line read time the row cannot serve as a detailed order,
  // so A-4 is as cold as an order nobody holds.
  EXPECT_TRUE(HasCode(partner_.cache->LocalOrder(c_, owner_, "A-4"), "data.snapshot_cold"));
  EXPECT_TRUE(HasCode(partner_.cache->LocalOrder(c_, owner_, ""), "validation.required"));
  EXPECT_TRUE(platform_.Requests().empty());

  // A replaced set is what the next read finds its orders in, and an
  // invalidated one is cold.
  ASSERT_TRUE(
      Store({Detailed("A-1", "confirmed"), Detailed("A-5", "new")},
            CompleteSet({Detailed("A-5", "new"), Detailed("A-1", "confirmed")}, {"A-1", "A-5"})));
  // A-1 has moved from first to second place among the held details and changed its status. A
  // lookup that kept positions from the former set would answer with A-5 or the old row.
  auto replaced = partner_.cache->LocalOrder(c_, owner_, "A-1");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, Detailed("A-1", "confirmed"));
  auto added = partner_.cache->LocalOrder(c_, owner_, "A-5");
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, Detailed("A-5", "new"));
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  EXPECT_TRUE(HasCode(partner_.cache->LocalOrder(c_, owner_, "A-5"), "data.snapshot_cold"));
}

// The visit shows exactly the order a read answers, once, and nothing when
// the read is refused: a refused order is never shown before its refusal.
TEST_F(LocalReadsTest, VisitLocalOrderShowsOnlyTheAnsweredOrderOnce) {
  Order pending = Detailed("A-2", "new");
  pending.status_pending = true;
  Order never_read = Detailed("A-4", "new");
  never_read.lines_read_at = {};
  ASSERT_TRUE(Store({Detailed("A-1", "new"), pending, Detailed("A-3", "new"), never_read},
                    CompleteSet({Detailed("A-1", "new"), pending}, {"A-1", "A-2"})));
  struct Case {
    std::string number;
    bool shown;
    apperr::Code refusal{};  // when not shown
  };
  // One row for each outcome: held in detail with blanks to trim, marked pending, found in the
  // list, listed without read lines, held nowhere, and an empty number.
  const Case cases[] = {{" A-1 ", true},
                        {"A-2", false, "resource.conflict"},
                        {"A-3", true},
                        {"A-4", false, "data.snapshot_cold"},
                        {"Z-9", false, "data.snapshot_cold"},
                        {"", false, "validation.required"}};
  for (const Case& tc : cases) {
    std::vector<Order> shown;
    // The visitor copies the order, because it may be shown under the detail cache's lock and its
    // reference is not to be kept. The comparison with LocalOrder waits until the visit has
    // returned, as a visitor must not call the cache.
    auto visited = partner_.cache->VisitLocalOrder(
        c_, owner_, tc.number, [&](const Order& order) { shown.push_back(order); });
    if (tc.shown) {
      ASSERT_TRUE(visited) << tc.number;
      ASSERT_EQ(shown.size(), 1u) << tc.number;
      EXPECT_EQ(shown[0], *partner_.cache->LocalOrder(c_, owner_, tc.number)) << tc.number;
    } else {
      EXPECT_TRUE(HasCode(visited, tc.refusal)) << tc.number;
      EXPECT_TRUE(shown.empty()) << tc.number;
    }
  }
}

TEST_F(LocalReadsTest, LocalReservationOrdersNeedsAProvenSetWithoutPendingChanges) {
  // The details are held as A-2, A-1, Z-9 while the set names A-1, A-2. The answer follows the
  // named order and leaves out Z-9, which is held but not part of the set.
  ASSERT_TRUE(Store(
      {Detailed("A-1", "new"), Detailed("A-2", "new")},
      CompleteSet({Detailed("A-2", "new"), Detailed("A-1", "new"), Detailed("Z-9", "delivered")},
                  {"A-1", "A-2"})));
  auto set = partner_.cache->LocalReservationOrders(c_, owner_);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->size(), 2u);
  EXPECT_EQ((*set)[0].number, "A-1");
  EXPECT_EQ((*set)[1].number, "A-2");

  // The mark sits on the listed row alone and the detail copy is unmarked. The set is still
  // refused, so the lists have to be checked for marks as well as the details.
  Order pending = Detailed("A-2", "new");
  pending.status_pending = true;
  ASSERT_TRUE(Store({Detailed("A-1", "new"), pending},
                    CompleteSet({Detailed("A-1", "new"), Detailed("A-2", "new")}, {"A-1", "A-2"})));
  EXPECT_TRUE(HasCode(partner_.cache->LocalReservationOrders(c_, owner_), "data.snapshot_cold"));

  // A queue whose details are still being read: the snapshot holds no orders of its own and does
  // not claim a complete set.
  OrderDetailSnapshot queued{
      .orders = std::vector<Order>{},
      .reservation_numbers = std::vector<std::string>{},
      .fetched_at = clock_.Now(),
      .pending = ReservationQueueSnapshot{.orders = std::vector<Order>{Detailed("A-1", "new")},
                                          .fetched_at = clock_.Now()}};
  ASSERT_TRUE(Store({Detailed("A-1", "new")}, queued));
  EXPECT_TRUE(HasCode(partner_.cache->LocalReservationOrders(c_, owner_), "data.snapshot_cold"));
  // A single order does not need the proven set: A-1 can be answered as soon as its own lines are
  // read, while the set as a whole stays cold.
  auto from_queue = partner_.cache->LocalOrder(c_, owner_, "A-1");
  ASSERT_TRUE(from_queue);
}

}  // namespace
}  // namespace kalvento::integrations::shop
