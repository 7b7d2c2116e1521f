/*
 * Runs the pool against a real database, each test in a schema of its own. The tests tell
 * connections apart by the process ID of their server backend and read Stats to see whether slots
 * are taken and given back. They cover waiting, detaching, dropping unfit connections, closing and
 * the connect hook, and then transactions begun through the pool. Pool::New leaves one idle
 * connection behind, so the first Acquire in a test normally reuses that one.
 */
#include "internal/platform/pg/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "internal/platform/pg/pg_test_support.h"
#include "internal/platform/pg/server_error.h"

namespace kalvento::pg {
namespace {

using namespace std::chrono_literals;

class PoolTest : public DatabaseTest {
 protected:
  // Overwrites max_conns in the given options with the argument. Returns null on failure, which
  // callers must check before use.
  std::shared_ptr<Pool> NewPool(int max_conns, PoolOptions options = {}) {
    options.max_conns = max_conns;
    auto pool = Pool::New(ctx::Background(), config_, std::move(options));
    EXPECT_TRUE(pool) << pool.error().Message();
    return pool ? *pool : nullptr;
  }
};

TEST_F(PoolTest, AcquireWaitsForAFreeSlot) {
  auto pool = NewPool(2);
  ASSERT_TRUE(pool);
  auto a = pool->Acquire(ctx::Background());
  auto b = pool->Acquire(ctx::Background());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pool->Stats().in_use, 2);

  // Full: a bounded wait ends with the context; an ended context fails at once.
  auto [short_ctx, cancel_short] = ctx::WithTimeout(ctx::Background(), 50ms);
  auto timed_out = pool->Acquire(short_ctx);
  cancel_short();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), ctx::kDeadlineExceeded);

  // Runs in a second thread because this Acquire has to block until a connection is released.
  // Still waiting after 150 ms counts as blocked.
  auto third = std::async(std::launch::async, [&] { return pool->Acquire(ctx::Background()); });
  EXPECT_EQ(third.wait_for(150ms), std::future_status::timeout);
  // Read before the release, since conn() panics on an empty PooledConn.
  const int pid = a->conn().BackendPID();
  a->Release();
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  auto got = third.get();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->conn().BackendPID(), pid);  // the released connection, reused
  EXPECT_EQ(pool->Stats().total, 2);

  // Leaves an idle connection in the pool, so the refusal below comes from the ended context and
  // not from a lack of connections.
  got->Release();
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto refused = pool->Acquire(ended);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ctx::kCanceled);
}

TEST_F(PoolTest, DetachFreesTheSlot) {
  auto pool = NewPool(1);
  ASSERT_TRUE(pool);
  auto held = pool->Acquire(ctx::Background());
  ASSERT_TRUE(held);
  std::unique_ptr<Conn> own = held->Detach();
  ASSERT_TRUE(own);
  EXPECT_FALSE(*held);
  // The detached connection is still open but no longer counted, which is why a pool of one can
  // open another below.
  EXPECT_EQ(pool->Stats().total, 0);

  auto next = pool->Acquire(ctx::Background());
  ASSERT_TRUE(next) << next.error().Message();
  // Both connections are open at once, so their backends must have different process IDs.
  EXPECT_NE(next->conn().BackendPID(), own->BackendPID());
  // The detached connection stays open for its new owner, even past Close.
  next->Release();
  pool->Close();
  EXPECT_TRUE(own->Exec(ctx::Background(), "SELECT pg_advisory_lock(1)"));
  own->Close();
}

// With a limit of one, a slot that is not given back for the spoiled connection would leave the
// next Acquire waiting.
TEST_F(PoolTest, UnfitConnectionsAreNotHandedOutAgain) {
  auto pool = NewPool(1);
  ASSERT_TRUE(pool);
  const ctx::Context c;
  struct Case {
    const char* name;
    std::function<void(PooledConn&)> spoil;
  };
  // The two cases are caught in different places. The open transaction is noticed by Return when p
  // leaves its scope; the terminated backend went back healthy, so only the idle check in the next
  // Acquire can find it.
  const Case cases[] = {
      {"left inside a transaction", [&](PooledConn& p) { ASSERT_TRUE(p.Exec(c, "BEGIN")); }},
      {"terminated by the server while idle",
       [&](PooledConn& p) {
         const int pid = p.conn().BackendPID();
         p.Release();
         // Waits (up to 5 s) until the server process has ended.
         auto ended = admin_->QueryRow(c, "SELECT pg_terminate_backend($1::int4, 5000)", {pid});
         ASSERT_TRUE(ended) << ended.error().Message();
         ASSERT_TRUE((*ended)[0].Bool(0).value());
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    int pid = 0;
    {
      auto p = pool->Acquire(c);
      ASSERT_TRUE(p);
      pid = p->conn().BackendPID();
      tc.spoil(*p);
    }
    auto fresh = pool->Acquire(c);
    ASSERT_TRUE(fresh) << fresh.error().Message();
    EXPECT_NE(fresh->conn().BackendPID(), pid);
    EXPECT_TRUE(fresh->Exec(c, "SELECT 1"));
    EXPECT_EQ(pool->Stats().total, 1);
  }
}

TEST_F(PoolTest, CloseRefusesAcquireAndClosesReturnedConnections) {
  auto pool = NewPool(2);
  ASSERT_TRUE(pool);
  auto held = pool->Acquire(ctx::Background());
  ASSERT_TRUE(held);
  pool->Close();
  auto refused = pool->Acquire(ctx::Background());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrPoolClosed));
  // Close does not touch a borrowed connection; it keeps working until its release, when Return
  // closes it and the total drops from 1 to 0.
  EXPECT_TRUE(held->Exec(ctx::Background(), "SELECT 1"));
  held->Release();
  EXPECT_EQ(pool->Stats().total, 0);
}

TEST_F(PoolTest, AfterConnectRunsOnEveryNewConnection) {
  // The hook holds references to these two, so they are declared before the pool that keeps the
  // hook.
  std::atomic<int> calls = 0;
  std::atomic<bool> fail = false;
  PoolOptions options;
  options.after_connect = [&](const ctx::Context& c, Conn& conn) -> errs::Result<void> {
    ++calls;
    if (fail) return errs::Fail(errs::New("hook refused"));
    KV_TRY(conn.Exec(c, "SET statement_timeout = '42s'"));
    return {};
  };
  auto pool = NewPool(1, options);
  ASSERT_TRUE(pool);
  auto row = pool->QueryRow(ctx::Background(), "SELECT current_setting('statement_timeout')");
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ((*row)[0].Text(0).value(), "42s");
  // One call, made while New opened the first connection; the query reused that connection, and
  // the setting the hook made was still in force.
  EXPECT_EQ(calls, 1);

  // A failing hook fails the Acquire and gives the slot back.
  {
    auto p = pool->Acquire(ctx::Background());
    ASSERT_TRUE(p);
    // Empties the pool, so that the next Acquire has to open a connection and run the hook again.
    p->Detach()->Close();
  }
  fail = true;
  auto refused = pool->Acquire(ctx::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "hook refused");
  EXPECT_EQ(pool->Stats().total, 0);
}

TEST_F(PoolTest, NewReportsAFailingFirstConnection) {
  ConnConfig config = config_;
  config.Set("password", "wrong");
  auto pool = Pool::New(ctx::Background(), config, PoolOptions{});
  ASSERT_FALSE(pool);
  // 28P01 is the server's code for a wrong password, so the test needs a server that asks for one.
  EXPECT_TRUE(HasSQLState(pool.error(), "28P01")) << pool.error().Message();
}

TEST_F(PoolTest, TransactionsCommitAndRollBack) {
  auto pool = NewPool(2);
  ASSERT_TRUE(pool);
  const ctx::Context c;
  ASSERT_TRUE(pool->Exec(c, "CREATE TABLE t (v int8)"));
  auto count = [&] {
    auto r = pool->QueryRow(c, "SELECT count(*) FROM t");
    // A failed query gives -1, which no real count can equal.
    return r ? (*r)[0].Int64(0).value() : -1;
  };

  {
    auto tx = pool->Begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(c, "INSERT INTO t VALUES ($1)", {1}));
    ASSERT_TRUE(tx->Commit(c));
    EXPECT_TRUE(tx->Rollback(c));  // after commit: nothing to do
    // The Tx object outlives its commit but must refuse further statements.
    auto late = tx->Exec(c, "SELECT 1");
    ASSERT_FALSE(late);
    EXPECT_TRUE(errs::Is(late.error(), kErrTxClosed));
  }
  EXPECT_EQ(count(), 1);
  {
    auto tx = pool->Begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(c, "INSERT INTO t VALUES ($1)", {2}));
    ASSERT_TRUE(tx->Rollback(c));
  }
  {
    auto tx = pool->Begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(c, "INSERT INTO t VALUES ($1)", {3}));
  }  // dropped while open
  // Still only the row with value 1: the explicit rollback removed 2, and dropping the open Tx
  // removed 3.
  EXPECT_EQ(count(), 1);
  {
    // COMMIT of a failed transaction rolls back; that is no success.
    auto tx = pool->Begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(c, "INSERT INTO t VALUES ($1)", {4}));
    ASSERT_FALSE(tx->Exec(c, "SELECT 1/0"));
    auto committed = tx->Commit(c);
    ASSERT_FALSE(committed);
    EXPECT_TRUE(errs::Is(committed.error(), kErrTxCommitRollback));
  }
  EXPECT_EQ(count(), 1);
  // All the transactions above, however they ended, have given their connections back.
  EXPECT_EQ(pool->Stats().in_use, 0);
}

TEST_F(PoolTest, ConcurrentSerializableTransactionsConflict) {
  // Both transactions are open at the same time, so the pool needs two connections.
  auto pool = NewPool(2);
  ASSERT_TRUE(pool);
  const ctx::Context c;
  ASSERT_TRUE(pool->Exec(c, "CREATE TABLE t (v int8)"));
  TxOptions serializable{TxOptions::Isolation::kSerializable};
  auto t1 = pool->Begin(c, serializable);
  auto t2 = pool->Begin(c, serializable);
  ASSERT_TRUE(t1 && t2);
  auto level = t1->QueryRow(c, "SELECT current_setting('transaction_isolation')");
  ASSERT_TRUE(level);
  EXPECT_EQ((*level)[0].Text(0).value(), "serializable");
  // Each reads what the other writes: write skew, which SERIALIZABLE refuses.
  ASSERT_TRUE(t1->Query(c, "SELECT count(*) FROM t"));
  // Both reads must come before the inserts: each transaction then sees an empty table and misses
  // the other's row, so no serial order explains both results.
  ASSERT_TRUE(t2->Query(c, "SELECT count(*) FROM t"));
  ASSERT_TRUE(t1->Exec(c, "INSERT INTO t VALUES ($1)", {1}));
  // Not asserted, because the server may report the conflict at this insert or only at the commit
  // of t2.
  auto second = t2->Exec(c, "INSERT INTO t VALUES ($1)", {2});
  ASSERT_TRUE(t1->Commit(c));
  // Takes whichever error came first; when the insert went through, the commit has to fail.
  errs::Error failure = second ? errs::Error() : second.error();
  if (!failure) {
    auto commit = t2->Commit(c);
    ASSERT_FALSE(commit);
    failure = commit.error();
  }
  // The added wrapping checks that the code is also found in an error passed up by a caller.
  EXPECT_TRUE(HasSQLState(errs::Errorf("postgres: commit: %w", failure), "40001"))
      << failure.Message();
}

}  // namespace
}  // namespace kalvento::pg
