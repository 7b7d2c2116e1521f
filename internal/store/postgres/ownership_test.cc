#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/platform/pg/unavailable.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/freeze_proxy_test_support.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/postgres/store_test_support.h"

namespace kalvento::store::postgres {
namespace {

using testing::FreezeProxy;
using testing::RestartRequired;
using testing::StoreTest;

errs::Result<void> Nothing(store::Store&) { return {}; }

class OwnershipTest : public StoreTest {
 protected:
  std::shared_ptr<Store> MustOpen(const std::string& url, const std::vector<Option>& extra = {}) {
    std::vector<Option> options = {WithOwnerRuntime(), WithMaxConns(2)};
    options.insert(options.end(), extra.begin(), extra.end());
    auto store = OpenURL(url, options);
    EXPECT_TRUE(store) << store.error().Message();
    return store ? *store : nullptr;
  }

  // The sessions of the test's login that hold a session-level advisory
  // lock, one row per lock.
  std::vector<std::int64_t> LockHolders() {
    pg::Rows rows = Admin(
        "SELECT l.pid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND a.usename = $1",
        {name_});
    std::vector<std::int64_t> pids;
    for (pg::Row row : rows) pids.push_back(*row.Int64(0));
    return pids;
  }

  void TerminateOwner() {
    auto holders = LockHolders();
    ASSERT_EQ(holders.size(), 1u);
    Admin("SELECT pg_terminate_backend($1::int, 5000)", {holders[0]});
  }
};

TEST_F(OwnershipTest, OneRuntimePerDatabaseAndSchema) {
  auto first = MustOpen(URL());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->AcquireExclusiveRuntime(ctx::Background()));
  // Acquiring again proves the lock and takes no second one.
  ASSERT_TRUE(first->AcquireExclusiveRuntime(ctx::Background()));
  EXPECT_EQ(LockHolders().size(), 1u);
  EXPECT_TRUE(first->AssertExclusiveRuntime(ctx::Background()));

  auto second = MustOpen(URL());
  ASSERT_TRUE(second);
  auto refused = second->AcquireExclusiveRuntime(ctx::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kErrActiveRuntime);
  EXPECT_EQ(refused.error().Message(),
            "postgres: this native installation already has an active runtime");
  // The refused store keeps working unowned and may try again later.
  EXPECT_TRUE(second->InTx(ctx::Background(), Nothing));
  EXPECT_TRUE(RestartRequired(second->AssertExclusiveRuntime(ctx::Background()).error()));

  auto elsewhere = MustOpen(OtherSchemaURL("b"));
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->AcquireExclusiveRuntime(ctx::Background()));

  // The owner's transactions prove the lock on its own connection; the pool
  // keeps its other connection for them.
  EXPECT_TRUE(first->InTx(ctx::Background(), Nothing));
  ASSERT_TRUE(first->Close());
  ASSERT_TRUE(first->Close());
  EXPECT_TRUE(RestartRequired(first->AssertExclusiveRuntime(ctx::Background()).error()));
  EXPECT_TRUE(RestartRequired(first->AcquireExclusiveRuntime(ctx::Background()).error()));
  EXPECT_TRUE(second->AcquireExclusiveRuntime(ctx::Background()));
}

TEST_F(OwnershipTest, RefusedWithoutRoomOrInsideATransaction) {
  auto single = MustOpen(URL(), {WithMaxConns(1)});
  ASSERT_TRUE(single);
  EXPECT_TRUE(RestartRequired(single->AcquireExclusiveRuntime(ctx::Background()).error()));
  EXPECT_TRUE(LockHolders().empty());

  auto store = MustOpen(URL());
  ASSERT_TRUE(store);
  auto ok = store->InTx(ctx::Background(), [](store::Store& s) -> errs::Result<void> {
    auto& bound = dynamic_cast<Store&>(s);
    EXPECT_TRUE(RestartRequired(bound.AcquireExclusiveRuntime(ctx::Background()).error()));
    return {};
  });
  EXPECT_TRUE(ok) << ok.error().Message();
}

TEST_F(OwnershipTest, LossFailsEveryTransactionUntilANewOpen) {
  auto owner = MustOpen(URL());
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->AcquireExclusiveRuntime(ctx::Background()));
  ASSERT_TRUE(
      internal::StoreAccess::Db(*owner).pool().Exec(ctx::Background(), "CREATE TABLE t (v int)"));

  // Lost between begin and commit: the write does not commit.
  auto failed = owner->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
    KV_TRY(internal::StoreAccess::Tx(dynamic_cast<Store&>(s))
               ->Exec(ctx::Background(), "INSERT INTO t VALUES (1)"));
    TerminateOwner();
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(RestartRequired(failed.error()));
  EXPECT_EQ(*Admin("SELECT count(*) FROM " + name_ + ".t")[0].Int64(0), 0);

  // Every later transaction fails too, even though the database is fine.
  const tenant::ID nord = *tenant::Parse("nord");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(RestartRequired(owner->InTx(ctx::Background(), Nothing).error()));
    auto scoped = internal::Scoped(*owner, ctx::Background(), nord,
                                   [](pg::Querier&) { return errs::Result<void>(); });
    EXPECT_TRUE(RestartRequired(scoped.error()));
    EXPECT_TRUE(RestartRequired(owner->AssertExclusiveRuntime(ctx::Background()).error()));
    EXPECT_TRUE(RestartRequired(owner->AcquireExclusiveRuntime(ctx::Background()).error()));
  }

  // A new store takes over; closing the lost one disturbs nothing.
  auto next = MustOpen(URL());
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->AcquireExclusiveRuntime(ctx::Background()));
  ASSERT_TRUE(owner->Close());
  EXPECT_TRUE(next->InTx(ctx::Background(), Nothing));
  EXPECT_EQ(LockHolders().size(), 1u);
}

TEST_F(OwnershipTest, OwnerKilledBetweenTwoOperationsFailsTheNext) {
  const ctx::Context bg = ctx::Background();
  auto owner = MustOpen(URL());
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->Migrate(bg));
  ASSERT_TRUE(owner->AcquireExclusiveRuntime(bg));
  const tenant::ID nord = *tenant::Parse("nord");
  const Collection products = *ParseCollection("products");
  ASSERT_TRUE(owner->Documents().Put(bg, nord, products, {.id = "a", .payload = "{}"}));
  ASSERT_TRUE(owner->Journal().Append(bg, nord, "r", "p"));

  // The owner session ends between two operations, well before the timer's
  // next full proof: the closed session alone refuses the next ones.
  TerminateOwner();
  auto put = owner->Documents().Put(bg, nord, products, {.id = "b", .payload = "{}"});
  ASSERT_FALSE(put);
  EXPECT_TRUE(RestartRequired(put.error())) << put.error().Message();
  EXPECT_TRUE(RestartRequired(owner->Documents().Get(bg, nord, products, "a").error()));
  EXPECT_TRUE(RestartRequired(owner->Journal().Append(bg, nord, "r", "p").error()));
  EXPECT_TRUE(RestartRequired(owner->Journal().Head(bg, nord).error()));
  EXPECT_EQ(*Admin("SELECT count(*) FROM " + name_ + ".documents")[0].Int64(0), 1);
  EXPECT_EQ(*Admin("SELECT count(*) FROM " + name_ + ".journal")[0].Int64(0), 1);
}

TEST_F(OwnershipTest, TimerNoticesALostOwnerWithoutOperations) {
  auto owner = MustOpen(URL());
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->AcquireExclusiveRuntime(ctx::Background()));
  TerminateOwner();
  // The timer's proof marks the loss within about a second; the state is
  // then lost for good, which the next check reports without a query.
  for (int i = 0; i < 40 && internal::StoreAccess::Db(*owner).ownership().Peek().owned; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto s = internal::Scoped(*owner, ctx::Background(), *tenant::Parse("nord"),
                              [](pg::Querier&) { return errs::Result<void>(); });
    if (!s) {
      EXPECT_TRUE(RestartRequired(s.error()));
      return;
    }
  }
  ADD_FAILURE() << "the loss was never noticed";
}

TEST_F(OwnershipTest, EndedContextLeavesOwnershipIntact) {
  auto owner = MustOpen(URL());
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->AcquireExclusiveRuntime(ctx::Background()));
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_EQ(owner->AssertExclusiveRuntime(c).error(), ctx::kCanceled);
  EXPECT_EQ(owner->InTx(c, Nothing).error(), ctx::kCanceled);
  EXPECT_TRUE(owner->AssertExclusiveRuntime(ctx::Background()));
}

// The database stalls while the server runs: a stall shorter than one
// proof's deadline, one longer, and one of many deadlines (2, 6 and 30
// seconds against the shipped 5-second deadline, here shrunk with the
// deadline). None is evidence that another runtime took over: each ends with
// the store answering again, still holding the lock on the same session.
// Ending that session is evidence, and ownership is then lost for good.
TEST_F(OwnershipTest, AStallOfAnyLengthEndsWithTheStoreAnsweringAgain) {
  using namespace std::chrono_literals;
  const OwnershipTiming timing{.interval = 50ms, .deadline = 250ms};
  FreezeProxy proxy(fields_.port);
  const std::string via_proxy = "postgres://" + name_ + ":" + password_ +
                                "@127.0.0.1:" + std::to_string(proxy.port()) + "/" +
                                fields_.database + "?sslmode=disable";
  auto owner = MustOpen(via_proxy, {WithMaxConns(3), WithOwnershipTiming(timing)});
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->AcquireExclusiveRuntime(ctx::Background()));
  const std::vector<std::int64_t> holder = LockHolders();
  ASSERT_EQ(holder.size(), 1u);

  struct Case {
    const char* name;
    std::chrono::milliseconds stall;
    // What is asked meanwhile (in the longest stall, which has room for it).
    bool ask = false;
  };
  const Case cases[] = {
      {"shorter than a proof's deadline", timing.deadline * 2 / 5},
      {"longer than a proof's deadline", timing.deadline * 6 / 5},
      {"many deadlines long", timing.deadline * 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto thaw = std::chrono::steady_clock::now() + c.stall;
    proxy.Freeze();
    if (c.ask) {
      // A request ends with its own budget, not with a restart.
      auto [budget, cancel] = ctx::WithTimeout(ctx::Background(), 20ms);
      auto stalled = owner->InTx(budget, Nothing);
      cancel();
      ASSERT_FALSE(stalled);
      EXPECT_FALSE(RestartRequired(stalled.error())) << stalled.error().Message();
      // A proof asked now reports the database out of reach.
      auto unanswered = owner->AssertExclusiveRuntime(ctx::Background());
      ASSERT_FALSE(unanswered);
      EXPECT_TRUE(pg::IsUnavailable(unanswered.error())) << unanswered.error().Message();
      EXPECT_FALSE(RestartRequired(unanswered.error()));
    }
    std::this_thread::sleep_until(thaw);
    proxy.Thaw();
    // The timer's proofs ran into the stall, unanswered; once a proof is
    // answered again, the next ones and the next transactions pass. A proof
    // asked while the stalled ones drain may still go unanswered, but never
    // asks for a restart.
    errs::Result<void> proved = errs::Fail(errs::New("not asked"));
    for (int i = 0; i < 100 && !proved; ++i) {
      proved = owner->AssertExclusiveRuntime(ctx::Background());
      if (proved) break;
      ASSERT_FALSE(RestartRequired(proved.error())) << proved.error().Message();
      std::this_thread::sleep_for(timing.interval);
    }
    EXPECT_TRUE(proved) << proved.error().Message();
    auto after = owner->InTx(ctx::Background(), Nothing);
    EXPECT_TRUE(after) << after.error().Message();
    EXPECT_EQ(LockHolders(), holder);
  }

  // The lock's backend ends: that is evidence, seen at the latest by the
  // timer's next proof, and ownership is then lost for good.
  TerminateOwner();
  const auto restart_required = [&] {
    auto asserted = owner->AssertExclusiveRuntime(ctx::Background());
    return !asserted && RestartRequired(asserted.error());
  };
  for (int i = 0; i < 100 && !restart_required(); ++i) std::this_thread::sleep_for(timing.interval);
  EXPECT_TRUE(RestartRequired(owner->InTx(ctx::Background(), Nothing).error()));
  EXPECT_TRUE(RestartRequired(owner->AssertExclusiveRuntime(ctx::Background()).error()));
}

}  // namespace
}  // namespace kalvento::store::postgres
