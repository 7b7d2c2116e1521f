#include <gtest/gtest.h>

#include "internal/store/errors.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/postgres/store_test_support.h"

namespace kalvento::store::postgres {
namespace {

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
  EXPECT_EQ(second->AssertExclusiveRuntime(ctx::Background()).error(), store::kErrRuntimeOwnership);

  auto elsewhere = MustOpen(OtherSchemaURL("b"));
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->AcquireExclusiveRuntime(ctx::Background()));

  // The owner's transactions prove the lock on its own connection; the pool
  // keeps its other connection for them.
  EXPECT_TRUE(first->InTx(ctx::Background(), Nothing));
  ASSERT_TRUE(first->Close());
  ASSERT_TRUE(first->Close());
  EXPECT_EQ(first->AssertExclusiveRuntime(ctx::Background()).error(), store::kErrRuntimeOwnership);
  EXPECT_EQ(first->AcquireExclusiveRuntime(ctx::Background()).error(), store::kErrRuntimeOwnership);
  EXPECT_TRUE(second->AcquireExclusiveRuntime(ctx::Background()));
}

TEST_F(OwnershipTest, RefusedWithoutRoomOrInsideATransaction) {
  auto single = MustOpen(URL(), {WithMaxConns(1)});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->AcquireExclusiveRuntime(ctx::Background()).error(),
            store::kErrRuntimeOwnership);
  EXPECT_TRUE(LockHolders().empty());

  auto store = MustOpen(URL());
  ASSERT_TRUE(store);
  auto ok = store->InTx(ctx::Background(), [](store::Store& s) -> errs::Result<void> {
    auto& bound = dynamic_cast<Store&>(s);
    EXPECT_EQ(bound.AcquireExclusiveRuntime(ctx::Background()).error(),
              store::kErrRuntimeOwnership);
    return {};
  });
  EXPECT_TRUE(ok) << ok.error().Message();
}

TEST_F(OwnershipTest, LossFailsEveryTransactionUntilANewOpen) {
  auto owner = MustOpen(URL());
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->AcquireExclusiveRuntime(ctx::Background()));
  ASSERT_TRUE(owner->database().pool().Exec(ctx::Background(), "CREATE TABLE t (v int)"));

  // Lost between begin and commit: the write does not commit.
  auto failed = owner->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
    KV_TRY(
        dynamic_cast<Store&>(s).transaction()->Exec(ctx::Background(), "INSERT INTO t VALUES (1)"));
    TerminateOwner();
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), store::kErrRuntimeOwnership);
  EXPECT_EQ(*Admin("SELECT count(*) FROM " + name_ + ".t")[0].Int64(0), 0);

  // Every later transaction fails too, even though the database is fine.
  const tenant::ID nord = *tenant::Parse("nord");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(owner->InTx(ctx::Background(), Nothing).error(), store::kErrRuntimeOwnership);
    auto scoped = internal::Scoped(*owner, ctx::Background(), nord,
                                   [](pg::Querier&) { return errs::Result<void>(); });
    EXPECT_EQ(scoped.error(), store::kErrRuntimeOwnership);
    EXPECT_EQ(owner->AssertExclusiveRuntime(ctx::Background()).error(),
              store::kErrRuntimeOwnership);
    EXPECT_EQ(owner->AcquireExclusiveRuntime(ctx::Background()).error(),
              store::kErrRuntimeOwnership);
  }

  // A new store takes over; closing the lost one disturbs nothing.
  auto next = MustOpen(URL());
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->AcquireExclusiveRuntime(ctx::Background()));
  ASSERT_TRUE(owner->Close());
  EXPECT_TRUE(next->InTx(ctx::Background(), Nothing));
  EXPECT_EQ(LockHolders().size(), 1u);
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

}  // namespace
}  // namespace kalvento::store::postgres
