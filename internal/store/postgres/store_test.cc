/*
 * Tests the store against a real PostgreSQL: which logins Open accepts, how transactions commit,
 * roll back and retry, how the tenant setting is scoped, and how payloads are sealed. Conflicts
 * are mostly simulated by returning a made-up server error from fn, which lets a test count the
 * runs exactly; one test provokes a genuine write skew between two threads. StoreAccess gives the
 * tests the pool and the open transaction behind a store. The entry checks need no database and
 * run without the fixture.
 */
#include "internal/store/postgres/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/store/errors.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/postgres/store_test_support.h"

namespace kalvento::store::postgres {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StoreTest;

// Only the SQL state makes this error retryable. The message text stays the same for a simulated
// deadlock, so tests that check messages compare with the error's own Message().
errs::Error Conflict(const char* sqlstate = "40001") {
  pg::ServerError::Fields fields;
  fields.severity = "ERROR";
  fields.sqlstate = sqlstate;
  fields.message = "could not serialize access due to concurrent update";
  return pg::MakeServerError(std::move(fields));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a text that does
// not parse fails the test and yields an empty ID.
tenant::ID Tenant(std::string_view text) {
  auto id = tenant::Parse(text);
  EXPECT_TRUE(id) << id.error().Message();
  return id ? *id : tenant::ID();
}

TEST_F(StoreTest, OpenRefusesLoginsThatCanBypassRowSecurity) {
  struct Case {
    const char* name;
    std::string role;
    std::vector<Option> options;
    std::string want;  // the whole message
    bool setup_login;
  };
  // The expected texts are built from the sentinel's own message, so only the part added by the
  // role check is spelled out here.
  const std::string contract = kErrRuntimeContract.Message();
  const Case cases[] = {
      {"superuser (also INHERIT) gets the bypass message",
       "super",
       {},
       contract + ": connected as \"kalvento_super\", which bypasses row-level security "
                  "(superuser=true bypassrls=false); the pharmacy boundary is a database rule, "
                  "so the server must connect as an unprivileged role",
       false},
      {"BYPASSRLS login",
       "bypass",
       {},
       contract + ": connected as \"kalvento_bypass\", which bypasses row-level security "
                  "(superuser=false bypassrls=true); the pharmacy boundary is a database rule, "
                  "so the server must connect as an unprivileged role",
       false},
      {"INHERIT login",
       "runtime",
       {},
       contract + ": role \"kalvento_runtime\" is INHERIT; it can pick up the privileges of any "
                  "role it is a member of, including one that bypasses row-level security. The "
                  "role must be declared NOINHERIT",
       false},
      {"owner runtime that may create databases",
       "owner",
       {WithOwnerRuntime()},
       kErrSetupLogin.Message(),
       true},
      {"owner runtime as superuser", "super", {WithOwnerRuntime()}, kErrSetupLogin.Message(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = RoleURL(c.role);
    // An empty URL would be refused by Open for having no connection string, which says nothing
    // about the role.
    ASSERT_FALSE(url.empty());
    auto store = OpenURL(url, c.options);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().Message(), c.want);
    // kErrSetupLogin wraps kErrRuntimeContract, so each case must match the contract error, and
    // only the next check tells the two refusals apart.
    EXPECT_TRUE(errs::Is(store.error(), kErrRuntimeContract));
    EXPECT_EQ(errs::Is(store.error(), kErrSetupLogin), c.setup_login);
  }
}

// The default form looks at the login's own attributes and the owner form at its memberships, so
// the same login has to pass two different checks.
TEST_F(StoreTest, OpenAcceptsAnUnprivilegedNoinheritLoginInBothForms) {
  for (bool owner : {false, true}) {
    SCOPED_TRACE(owner);
    auto store = OpenStore(owner ? std::vector<Option>{WithOwnerRuntime()} : std::vector<Option>{});
    ASSERT_TRUE(store) << store.error().Message();
    EXPECT_TRUE((*store)->Close());
  }
  // A role that is itself CREATEDB, not only a member of such a role.
  Admin("ALTER ROLE " + name_ + " CREATEDB");
  auto refused = OpenStore({WithOwnerRuntime()});
  ASSERT_FALSE(refused);
  // Compared for equality, not with errs::Is: the role check's error must leave Open without
  // further wrapping.
  EXPECT_EQ(refused.error(), kErrSetupLogin);
  // Membership counts too.
  Admin("ALTER ROLE " + name_ + " NOCREATEDB");
  // CREATEDB has been taken away from the login again, so the refusal that follows can only come
  // from the membership.
  Admin("GRANT kalvento_owner TO " + name_);
  refused = OpenStore({WithOwnerRuntime()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kErrSetupLogin);
  Admin("REVOKE kalvento_owner FROM " + name_);
}

// The checks run in a fixed order: cipher, connection string present, string parsed, pool opened.
// Each case passes the earlier ones and stops at its own.
TEST_F(StoreTest, OpenFailures) {
  struct Case {
    const char* name;
    std::string dsn;
    std::vector<Option> options;
    bool with_cipher;
    std::string want_prefix;
  };
  // Only prefixes are compared, since the rest of some messages comes from the parser or the
  // server. The wrong password must give "postgres: open: ", which shows that it is noticed while
  // the pool opens and not when the role is read.
  const Case cases[] = {
      {"no cipher",
       URL(),
       {},
       false,
       "postgres: a cipher is required — the seam encrypts, callers do not"},
      {"no connection string", "", {}, true, "postgres: no connection string"},
      {"unparsable", "host='unterminated", {}, true, "postgres: connection string: "},
      {"sealed string with a foreign parameter",
       URL() + "&application_name=x",
       {WithSealedDSN()},
       true,
       "postgres: connection string: postgres: unsupported sealed connection settings"},
      {"wrong password", URLFor(name_, "wrong"), {}, true, "postgres: open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls Open directly so that the cipher can be left out.
    auto store = Open(ctx::Background(), c.dsn, c.with_cipher ? cipher_ : nullptr, c.options);
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error().Message(), StartsWith(c.want_prefix));
  }
}

TEST_F(StoreTest, SealedConnectionStringOpens) {
  auto store = OpenStore({WithSealedDSN()});
  ASSERT_TRUE(store) << store.error().Message();
  auto rows = internal::StoreAccess::Db(**store).pool().QueryRow(
      ctx::Background(), "SELECT current_setting('application_name'), current_schema()");
  ASSERT_TRUE(rows) << rows.error().Message();
  // The test's string does not have to supply this name: Open sets it after the sealed settings
  // have been parsed.
  EXPECT_EQ(*(*rows)[0].Text(0), "kalvento-server");
  EXPECT_EQ(*(*rows)[0].Text(1), name_);
}

TEST_F(StoreTest, MaxConnsOfZeroOrLessMeansTen) {
  for (int n : {0, -3}) {
    SCOPED_TRACE(n);
    auto store = OpenStore({WithMaxConns(n)});
    ASSERT_TRUE(store) << store.error().Message();
    pg::Pool& pool = internal::StoreAccess::Db(**store).pool();
    // Holds the connections so that the pool stays exhausted. Being declared after the store, it
    // is destroyed first, before the store closes its pool.
    std::vector<pg::PooledConn> held;
    for (int i = 0; i < 10; ++i) {
      auto conn = pool.Acquire(ctx::Background());
      ASSERT_TRUE(conn) << conn.error().Message();
      held.push_back(std::move(*conn));
    }
    // With all ten connections held, the eleventh request waits until its context ends, so a short
    // deadline turns "no more than ten" into a quick, definite failure.
    auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 100ms);
    auto eleventh = pool.Acquire(c);
    cancel();
    ASSERT_FALSE(eleventh);
    EXPECT_EQ(eleventh.error(), ctx::kDeadlineExceeded);
  }
}

// Adds an open store and a counters table to the base fixture, so that a test can see from its
// rows whether a transaction's work was kept.
class TxTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before a store is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    auto store = OpenStore();
    ASSERT_TRUE(store) << store.error().Message();
    store_ = *store;
    auto made = internal::StoreAccess::Db(*store_).pool().Exec(
        ctx::Background(), "CREATE TABLE counters (name text PRIMARY KEY, n bigint NOT NULL)");
    ASSERT_TRUE(made) << made.error().Message();
  }

  // Reaches the transaction behind the store handed to fn. It is meant for use inside InTx only,
  // as a root store has no transaction.
  static pg::Tx& TxOf(store::Store& bound) {
    auto* s = dynamic_cast<Store*>(&bound);
    EXPECT_NE(s, nullptr);
    EXPECT_NE(internal::StoreAccess::Tx(*s), nullptr);
    return *internal::StoreAccess::Tx(*s);
  }

  // Reads through the pool and not through a test's transaction, so it sees committed rows only.
  // It returns -1 on failure, a value that count(*) cannot give.
  std::int64_t Count(const std::string& sql) {
    auto rows = internal::StoreAccess::Db(*store_).pool().QueryRow(ctx::Background(), sql);
    EXPECT_TRUE(rows) << rows.error().Message();
    if (!rows) return -1;
    auto n = (*rows)[0].Int64(0);
    EXPECT_TRUE(n) << n.error().Message();
    return n ? *n : -1;
  }

  std::shared_ptr<Store> store_;
};

TEST_F(TxTest, CommitsOnSuccessAndRollsBackOnFailure) {
  const errs::Error refused = errs::New("refused by fn");
  int runs = 0;
  auto failed = store_->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
    ++runs;
    // The row is written before fn fails, so the count of 0 below proves a rollback and not merely
    // that nothing was done.
    KV_TRY(TxOf(s).Exec(ctx::Background(), "INSERT INTO counters VALUES ('a', 1)"));
    return errs::Fail(refused);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), refused);  // unchanged, not retried
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Count("SELECT count(*) FROM counters"), 0);

  auto ok = store_->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
    auto level = TxOf(s).QueryRow(ctx::Background(), "SHOW transaction_isolation");
    EXPECT_EQ(*(*level)[0].Text(0), "serializable");
    // Inserts the same primary key as the failed run, which would collide if that row had
    // survived.
    KV_TRY(TxOf(s).Exec(ctx::Background(), "INSERT INTO counters VALUES ('a', 1)"));
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(Count("SELECT count(*) FROM counters"), 1);
}

TEST_F(TxTest, FourConflictsThenSuccessWaitsWithBackoff) {
  int runs = 0;
  const auto start = std::chrono::steady_clock::now();
  auto ok = store_->InTx(ctx::Background(), [&](store::Store&) -> errs::Result<void> {
    // Runs 1 and 3 fail with 40001 and runs 2 and 4 with 40P01, so both retryable states are
    // covered before run 5 succeeds.
    if (++runs < 5) return errs::Fail(Conflict(runs % 2 == 0 ? "40P01" : "40001"));
    return {};
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(runs, 5);
  // Waits of [10,20) + [20,40) + [40,80) + [80,160) ms.
  EXPECT_GE(waited, 150ms);
  // The four waits stay below 20 + 40 + 80 + 160 = 300 ms together; the rest of the second is room
  // for the transactions themselves.
  EXPECT_LT(waited, 1s);
}

TEST_F(TxTest, FiveConflictsGiveTheConflictSentinel) {
  int runs = 0;
  const errs::Error conflict = Conflict();
  auto failed = store_->InTx(ctx::Background(), [&](store::Store&) -> errs::Result<void> {
    ++runs;
    return errs::Fail(conflict);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(runs, 5);
  // Callers can match the general conflict sentinel, while the last server error stays reachable
  // through the same chain.
  EXPECT_TRUE(errs::Is(failed.error(), store::kErrTxConflict));
  EXPECT_TRUE(errs::Is(failed.error(), conflict));
  EXPECT_EQ(
      failed.error().Message(),
      "store: transaction conflict: postgres: 5 attempts all conflicted: " + conflict.Message());
}

TEST_F(TxTest, ConflictThatAlreadyCarriesTheSentinelIsNotWrappedTwice) {
  const errs::Error marked = errs::Errorf("%w: %w", store::kErrTxConflict, Conflict());
  // An error that already carries the sentinel comes back as it is. Nested InTx calls depend on
  // this, since the same failure passes through TransactionError at more than one level.
  EXPECT_EQ(internal::TransactionError(marked), marked);
  const errs::Error plain = errs::New("other");
  EXPECT_EQ(internal::TransactionError(plain), plain);
  // An absent error must stay absent, or a successful outcome would turn into a failure.
  EXPECT_FALSE(internal::TransactionError(errs::Error()));
  const errs::Error deadlock = Conflict("40P01");
  const errs::Error wrapped = internal::TransactionError(errs::Errorf("x: %w", deadlock));
  // The conflict is found beneath the "x: " wrapping, and the sentinel is put in front of the
  // whole message.
  EXPECT_EQ(wrapped.Message(), "store: transaction conflict: x: " + deadlock.Message());
}

TEST_F(TxTest, CancellationDuringBackoffReturnsTheContextFault) {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  int runs = 0;
  auto failed = store_->InTx(c, [&](store::Store&) -> errs::Result<void> {
    ++runs;
    // The context ends while fn still reports a retryable conflict, so the loop goes on to its
    // wait. The wait fails at once, and its fault is returned in place of the conflict, before a
    // second run.
    cancel();
    return errs::Fail(Conflict());
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ctx::kCanceled);
  EXPECT_EQ(runs, 1);
}

TEST_F(TxTest, CancelledStatementReportsTheContextFaultAndRollsBack) {
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 100ms);
  auto failed = store_->InTx(c, [&](store::Store& s) -> errs::Result<void> {
    KV_TRY(TxOf(s).Exec(c, "INSERT INTO counters VALUES ('a', 1)"));
    // Sleeps far beyond the 100ms deadline, so the statement is cut off after the insert has
    // already run in the same transaction.
    KV_TRY(TxOf(s).Exec(c, "SELECT pg_sleep(10)"));
    return {};
  });
  cancel();
  ASSERT_FALSE(failed);
  // The caller gets the context's own fault and not the server's report of a cancelled statement.
  EXPECT_EQ(failed.error(), ctx::kDeadlineExceeded);
  EXPECT_EQ(Count("SELECT count(*) FROM counters"), 0);
  // A fresh context works straight away, so the cancelled statement has not left the store
  // unusable.
  EXPECT_TRUE(
      store_->InTx(ctx::Background(), [](store::Store&) -> errs::Result<void> { return {}; }));
}

// The nested call fails once with a conflict. If it retried by itself, outer would be 1 and inner
// 2; both being 2 shows that the conflict went out to the outer call, which started over in a new
// transaction.
TEST_F(TxTest, NestedInTxRunsInTheOuterTransactionAndRetriesTheOuter) {
  int outer = 0;
  int inner = 0;
  auto ok = store_->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
    ++outer;
    auto id = TxOf(s).QueryRow(ctx::Background(), "SELECT txid_current()");
    return s.InTx(ctx::Background(), [&](store::Store& nested) -> errs::Result<void> {
      ++inner;
      // A nested call gets the very same bound store, not a second one over the same transaction.
      EXPECT_EQ(&nested, &s);
      auto same = TxOf(nested).QueryRow(ctx::Background(), "SELECT txid_current()");
      EXPECT_EQ(*(*same)[0].Int64(0), *(*id)[0].Int64(0));
      if (inner == 1) return errs::Fail(Conflict());
      return {};
    });
  });
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(inner, 2);
}

TEST_F(TxTest, RealSerializationFailureIsRetried) {
  ASSERT_TRUE(internal::StoreAccess::Db(*store_).pool().Exec(
      ctx::Background(), "INSERT INTO counters VALUES ('a', 0), ('b', 0)"));
  // Two writers each read both counters and raise the other one: a write
  // skew that serializable isolation refuses for one of them.
  std::atomic<int> arrived{0};
  auto writer = [&](const char* mine) {
    int runs = 0;
    auto done = store_->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
      pg::Tx& tx = TxOf(s);
      KV_TRY(tx.Query(ctx::Background(), "SELECT sum(n) FROM counters"));
      // Only the first run waits. Each writer has then read the counters before either one
      // updates, so the two transactions are sure to overlap.
      if (++runs == 1) {
        ++arrived;
        while (arrived.load() < 2) std::this_thread::sleep_for(1ms);
      }
      // Each writer updates only its own row but has read the sum over both, so each one's write
      // invalidates what the other read.
      KV_TRY(tx.Exec(ctx::Background(), "UPDATE counters SET n = n + 1 WHERE name = $1", {mine}));
      return {};
    });
    EXPECT_TRUE(done) << done.error().Message();
    return runs;
  };
  int runs_a = 0, runs_b = 0;
  std::thread a([&] { runs_a = writer("a"); });
  std::thread b([&] { runs_b = writer("b"); });
  a.join();
  b.join();
  // One writer commits on its first run and the other needs a second one: 1 + 2 = 3.
  EXPECT_EQ(runs_a + runs_b, 3);
  // sum over a bigint column is numeric in PostgreSQL, so it is cast back for Int64. The total of
  // 2 shows that the refused run left no increment behind.
  EXPECT_EQ(Count("SELECT sum(n)::bigint FROM counters"), 2);
}

TEST_F(TxTest, ScopedSetsTheTenantForItsTransactionOnly) {
  const tenant::ID nord = Tenant("nord");
  const tenant::ID sued = Tenant("sued");
  // The second argument makes current_setting return NULL for a setting that was never made, where
  // it would otherwise fail. NULL and an empty value both read as "" here.
  auto setting = [](pg::Querier& q) {
    auto rows = q.QueryRow(ctx::Background(), "SELECT current_setting('app.tenant', true)");
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows && !(*rows)[0].IsNull(0) ? *(*rows)[0].Text(0) : std::string();
  };

  // With a pool of one, the connection acquired later must be the one Scoped used, so a setting
  // left behind would show.
  auto one = OpenStore({WithMaxConns(1)});
  ASSERT_TRUE(one) << one.error().Message();
  auto alone = internal::Scoped(**one, ctx::Background(), nord, [&](pg::Querier& q) {
    EXPECT_EQ(setting(q), "nord");
    return errs::Result<void>();
  });
  ASSERT_TRUE(alone) << alone.error().Message();
  // The same single connection afterwards: the setting ended with the
  // transaction.
  auto conn = internal::StoreAccess::Db(**one).pool().Acquire(ctx::Background());
  ASSERT_TRUE(conn);
  EXPECT_EQ(setting(*conn), "");
  conn->Release();

  // One transaction serving two tenants, one operation after another.
  auto ok = store_->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
    auto& bound = dynamic_cast<Store&>(s);
    KV_TRY(internal::Scoped(bound, ctx::Background(), nord, [&](pg::Querier& q) {
      // Inside a transaction, Scoped hands fn the open transaction itself, so its statements
      // commit or roll back with the rest.
      EXPECT_EQ(&q, static_cast<pg::Querier*>(internal::StoreAccess::Tx(bound)));
      EXPECT_EQ(setting(q), "nord");
      return errs::Result<void>();
    }));
    // The second scope replaces the first tenant for the statements that follow, without a new
    // transaction.
    return internal::Scoped(bound, ctx::Background(), sued, [&](pg::Querier& q) {
      EXPECT_EQ(setting(q), "sued");
      return errs::Result<void>();
    });
  });
  ASSERT_TRUE(ok) << ok.error().Message();
}

// Outside InTx, Scoped makes a single attempt. The sentinel on its error tells the caller that
// trying again is worthwhile.
TEST_F(TxTest, ScopedConflictIsReportedButNotRetried) {
  int runs = 0;
  auto failed = internal::Scoped(*store_, ctx::Background(), Tenant("nord"), [&](pg::Querier&) {
    ++runs;
    return errs::Result<void>(errs::Fail(Conflict("40P01")));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(errs::Is(failed.error(), store::kErrTxConflict));
}

TEST_F(TxTest, CloseIsRefusedInsideATransactionAndEndsTheRoot) {
  auto ok = store_->InTx(ctx::Background(), [&](store::Store& s) -> errs::Result<void> {
    auto closed = s.Close();
    EXPECT_FALSE(closed);
    if (!closed) {
      EXPECT_EQ(closed.error().Message(), "postgres: Close inside a transaction");
    }
    // Returning success makes InTx commit, which also shows that the refused Close left the pool
    // open.
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_TRUE(store_->Close());
  // Closing twice must succeed, because the destructor of a root store calls Close again after an
  // explicit one.
  ASSERT_TRUE(store_->Close());
  auto after =
      store_->InTx(ctx::Background(), [](store::Store&) -> errs::Result<void> { return {}; });
  ASSERT_FALSE(after);
  // Each attempt asserts ownership before it begins a transaction. Work on a closed store has to
  // end in this kind of error and not in a conflict, which would be retried.
  EXPECT_TRUE(testing::RestartRequired(after.error()));
}

TEST(GuardTest, EntryChecks) {
  const tenant::ID nord = *tenant::Parse("nord");
  const Collection settings = *ParseCollection("settings");
  const Collection protocol = *ParseCollection("protocol");
  auto [cancelled, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  struct Case {
    const char* name;
    tenant::ID tenant;
    Collection collection;
    ctx::Context c;
    errs::Error want;  // absent: passes
  };
  // Each failing case spoils one argument and keeps the others valid, so the error can only come
  // from the check it names.
  const Case cases[] = {
      {"passes", nord, settings, ctx::Background(), {}},
      {"platform scope passes", tenant::Platform(), settings, ctx::Background(), {}},
      {"no tenant", tenant::ID(), settings, ctx::Background(), store::kErrMissingTenant},
      {"no collection", nord, Collection(), ctx::Background(), store::kErrUnknownCollection},
      {"journal collection", nord, protocol, ctx::Background(), store::kErrAppendOnly},
      {"ended context", nord, settings, cancelled, ctx::kCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = internal::Guard(c.c, c.tenant, c.collection);
    if (!c.want) {
      EXPECT_TRUE(got) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), c.want)) << got.error().Message();
  }
  auto journal = internal::Guard(ctx::Background(), nord, protocol);
  EXPECT_EQ(journal.error().Message(),
            "store: collection is append-only: protocol is the protocol and is written through "
            "Journal");
  EXPECT_TRUE(internal::GuardJournal(ctx::Background(), nord));
  // Equality shows that the context's fault comes back unwrapped, so callers can compare it
  // directly.
  EXPECT_EQ(internal::GuardJournal(cancelled, nord).error(), ctx::kCanceled);
  EXPECT_EQ(internal::GuardJournal(ctx::Background(), tenant::ID()).error(),
            store::kErrMissingTenant);
}

TEST_F(StoreTest, SealingAndRecords) {
  const clock::Instant fixed = clock::Instant(std::chrono::nanoseconds(1'709'647'629'000'120'999));
  auto store = OpenStore({WithClock([fixed] { return fixed; })});
  ASSERT_TRUE(store) << store.error().Message();
  const internal::Database& db = internal::StoreAccess::Db(**store);
  // The clock reads 120'999 ns past the millisecond boundary and 120'000 is expected: stored times
  // are cut to whole microseconds, where rounding would give 121'000.
  const clock::Instant micros = clock::Instant(std::chrono::nanoseconds(1'709'647'629'000'120'000));
  EXPECT_EQ(db.Now(), micros);

  const tenant::ID nord = *tenant::Parse("nord");
  const Collection settings = *ParseCollection("settings");  // encrypted
  const Collection products = *ParseCollection("products");  // plain

  auto plain = db.Seal(nord, products, "{\"a\":1}");
  EXPECT_EQ(*plain, "{\"a\":1}");
  EXPECT_EQ(*db.Seal(nord, products, ""), "");

  auto sealed = db.Seal(nord, settings, "{\"a\":1}");
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_NE(*sealed, "{\"a\":1}");
  // The row goes in with sealed bytes and untruncated times, so RecordOf has to open the payload
  // and cut both times.
  auto record = db.RecordOf(
      nord, settings,
      {.id = "x", .payload = *sealed, .version = 3, .created = fixed, .updated = fixed});
  ASSERT_TRUE(record) << record.error().Message();
  EXPECT_EQ(record->payload, "{\"a\":1}");
  EXPECT_EQ(record->collection, settings);
  EXPECT_EQ(record->version, 3);
  EXPECT_EQ(record->created_at, micros);
  EXPECT_EQ(record->updated_at, micros);

  // Bound to the tenant and the collection.
  auto other_tenant = db.Unseal(*tenant::Parse("sued"), settings, *sealed);
  ASSERT_FALSE(other_tenant);
  // The message names the collection that was asked for, not the one the bytes were sealed under.
  EXPECT_THAT(other_tenant.error().Message(), StartsWith("postgres: open settings: "));
  auto staff = *ParseCollection("staff");
  // The tenant is right this time and only the collection differs, so this failure shows the
  // second half of the binding by itself.
  EXPECT_FALSE(db.Unseal(nord, staff, *sealed));
}

}  // namespace
}  // namespace kalvento::store::postgres
