/*
 * Exercises the journal through the store's interface against a running PostgreSQL: entries are
 * appended, read back and verified, and stored rows are then changed with SQL behind the store's
 * back to see where verification stops. The fixture's helpers report a failed call and hand back
 * an empty value, so the test runs on to its own expectations. Tests that loop over cases take a
 * new tenant for each, since a chain broken in one case must not reach the next. The lock tests
 * keep a transaction open on a second thread and steer it with atomic flags.
 */
#include "internal/store/postgres/journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/format/format.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/pgdocs_test_support.h"

namespace kalvento::store::postgres::testing {
namespace {

using internal::GenesisHash;
using std::chrono::microseconds;

class JournalTest : public PgDocsTest {
 protected:
  store::Journal& J() { return store_->Journal(); }

  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and a default entry, with seq 0, comes back.
  JournalEntry MustAppend(const tenant::ID& t, std::string_view ref, std::string_view payload) {
    auto e = J().Append(ctx_, t, ref, payload);
    EXPECT_TRUE(e) << e.error().Message();
    return e ? *e : JournalEntry{};
  }

  VerifyResult MustVerify(const tenant::ID& t) {
    auto v = J().Verify(ctx_, t);
    EXPECT_TRUE(v) << v.error().Message();
    return v ? *v : VerifyResult{};
  }

  // The sealed frame of another reference and payload, as the cipher would
  // store it for this tenant.
  std::string Sealed(const tenant::ID& t, std::string_view ref, std::string_view payload) {
    // Sealed under the journal's own purpose and tenant, the frame opens like a real one, which
    // leaves only the chain hash to reveal the swap.
    auto s = cipher_->Seal(t, SealPurpose::Journal(), internal::Frame(ref, payload));
    EXPECT_TRUE(s);
    return s ? *s : "";
  }
};

// Having no entries is an error for Head alone: Verify reports an intact chain of 0 entries whose
// head is the genesis hash, and Read returns an empty list.
TEST_F(JournalTest, EmptyJournal) {
  auto head = J().Head(ctx_, kNord);
  ASSERT_FALSE(head);
  EXPECT_TRUE(errs::Is(head.error(), kErrNotFound));
  EXPECT_EQ(head.error().Message(), "store: not found: empty journal");

  EXPECT_EQ(MustVerify(kNord), (VerifyResult{.entries = 0, .broken_at = 0, .head = GenesisHash()}));
  auto read = J().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST_F(JournalTest, AppendsChainAndReadBack) {
  const JournalEntry first = MustAppend(kNord, "Bestellung 1", "{\"a\":1}");
  const JournalEntry second = MustAppend(kNord, "Bestellung 2", "");
  // This differs from the first reference only in its capital letter, which sets up the
  // LatestByRef lookup further down.
  const JournalEntry third = MustAppend(kNord, "bestellung 1", "{\"a\":3}");
  // The same reference under another tenant must show up in none of the reads below, nor take a
  // number in this chain.
  MustAppend(kSued, "Bestellung 1", "other pharmacy");

  EXPECT_EQ(first.seq, 1);
  EXPECT_EQ(first.prev_hash, GenesisHash());
  EXPECT_EQ(first.hash.size(), 32u);
  EXPECT_EQ(second.prev_hash, first.hash);
  EXPECT_EQ(third.seq, 3);
  EXPECT_EQ(third.prev_hash, second.hash);
  // Recomputing the hash from the returned fields shows that the entry carries exactly the values
  // that were hashed, its time included.
  EXPECT_EQ(first.hash, internal::ChainHash(GenesisHash(), kNord, 1, "Bestellung 1", "{\"a\":1}",
                                            first.created_at));

  auto head = J().Head(ctx_, kNord);
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(*head, third);

  auto all = J().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(*all, (std::vector<JournalEntry>{first, second, third}));
  EXPECT_EQ((*all)[1].payload, "");  // an empty payload stays empty
  struct ReadCase {
    const char* name;
    std::int64_t from;
    int limit;
    std::vector<std::int64_t> want;
  };
  // A limit of zero or below stands for the default rather than for no rows, and starting past the
  // last entry gives an empty list, not an error.
  const ReadCase reads[] = {
      {"from the middle", 2, 0, {2, 3}},
      {"limited", 1, 2, {1, 2}},
      {"negative limit", 1, -5, {1, 2, 3}},
      {"past the end", 4, 10, {}},
  };
  for (const ReadCase& rc : reads) {
    SCOPED_TRACE(rc.name);
    auto got = J().Read(ctx_, kNord, rc.from, rc.limit);
    ASSERT_TRUE(got);
    std::vector<std::int64_t> seqs;
    for (const JournalEntry& e : *got) seqs.push_back(e.seq);
    EXPECT_EQ(seqs, rc.want);
  }

  // References that normalise alike share a token; the latest one wins.
  auto latest = J().LatestByRef(ctx_, kNord, "BESTELLUNG 1");
  ASSERT_TRUE(latest) << latest.error().Message();
  EXPECT_EQ(*latest, third);
  // Looking up an empty reference is simply not found, whereas appending with one fails.
  for (const char* ref : {"", "Bestellung 9"}) {
    auto none = J().LatestByRef(ctx_, kNord, ref);
    ASSERT_FALSE(none);
    EXPECT_TRUE(errs::Is(none.error(), kErrNotFound)) << none.error().Message();
  }

  EXPECT_EQ(MustVerify(kNord), (VerifyResult{.entries = 3, .broken_at = 0, .head = third.hash}));
}

TEST_F(JournalTest, EmptyReferenceWritesNothing) {
  auto e = J().Append(ctx_, kNord, "", "payload");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Message().starts_with("postgres: blind index journal reference: "))
      << e.error().Message();
  // Head still fails, so the refused append left no row behind.
  EXPECT_FALSE(J().Head(ctx_, kNord));
}

// An entry's time is the clock's only when that is later than the previous entry's; otherwise it
// is the previous time plus one microsecond. Here the three entries get T, T + 1 and T + 2
// microseconds, although the clock stands still for the second and is two hours back for the
// third.
TEST_F(JournalTest, TimesStrictlyIncreaseWhateverTheClockSays) {
  clock_->Pin(kT0);
  const JournalEntry a = MustAppend(kNord, "r", "1");
  const JournalEntry b = MustAppend(kNord, "r", "2");
  clock_->Pin(kT0 - std::chrono::hours(2));
  const JournalEntry c = MustAppend(kNord, "r", "3");
  EXPECT_EQ(a.created_at, clock::TruncateMicros(kT0));
  EXPECT_EQ(b.created_at, a.created_at + microseconds(1));
  EXPECT_EQ(c.created_at, b.created_at + microseconds(1));
  EXPECT_TRUE(MustVerify(kNord).OK());
  auto read = J().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(read);
  // Comparing the whole entry shows that the adjusted time is the one stored, not just the one
  // returned.
  EXPECT_EQ(read->back(), c);
}

// Appenders of one pharmacy queue on its lock and build one chain without
// gaps: on their own transactions, inside serializable ones, and both mixed.
// A serializable appender whose snapshot keeps being overtaken may run out
// of retries; it then reports the transaction conflict and writes nothing.
TEST_F(JournalTest, ConcurrentAppendsMakeOneGapFreeChain) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  struct Mode {
    const char* name;
    const char* tenant;
    int in_tx_every;  // thread n appends inside InTx when n % in_tx_every == 0; 0: never
  };
  const Mode modes[] = {
      {"own transactions", "own", 0}, {"inside InTx", "intx", 1}, {"mixed", "mixed", 2}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    const tenant::ID t = tenant::MustParse(m.tenant);
    std::atomic<int> appended = 0;
    // Each thread writes only to its own slot, so the strings need no lock.
    std::vector<std::string> failures(kThreads);
    {
      // The threads join when this vector leaves its scope, so the counter and the failures are
      // final before they are read below.
      std::vector<std::jthread> threads;
      for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
          // In the mixed mode threads 0, 2, 4 and 6 append inside InTx and the odd ones on their
          // own.
          const bool in_tx = m.in_tx_every != 0 && n % m.in_tx_every == 0;
          for (int i = 0; i < kEach; ++i) {
            const std::string ref = "t" + std::to_string(n) + "-" + std::to_string(i);
            errs::Result<void> done;
            if (in_tx) {
              done = store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
                KV_TRY(tx.Journal().Append(ctx_, t, ref, "x"));
                return {};
              });
            } else if (auto e = store_->Journal().Append(ctx_, t, ref, "x"); !e) {
              done = errs::Fail(e.error());
            }
            // A conflict is excused only inside InTx; any other error is kept, the first one for
            // each thread.
            if (done) {
              ++appended;
            } else if (failures[n].empty() && !(in_tx && errs::Is(done.error(), kErrTxConflict))) {
              failures[n] = done.error().Message();
            }
          }
        });
      }
    }
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    // Appends on their own transactions may not be lost, so all 8 * 10 = 80 must succeed. With
    // InTx in play the total can be lower, and the checks below compare with what was counted.
    if (m.in_tx_every == 0) {
      EXPECT_EQ(appended, kThreads * kEach);
    }
    const VerifyResult v = MustVerify(t);
    EXPECT_TRUE(v.OK());
    // Equality works both ways: no append that reported success is missing, and none that reported
    // a conflict left a row.
    EXPECT_EQ(v.entries, appended);
    auto read = J().Read(ctx_, t, 1, 1000);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), static_cast<std::size_t>(appended));
    for (std::size_t i = 1; i < read->size(); ++i) {
      EXPECT_GT((*read)[i].created_at, (*read)[i - 1].created_at);
    }
  }
}

// A transaction whose snapshot was taken before another append committed
// reads an old head; its append must come back as a conflict that InTx
// retries, not as a failure of its own.
// A store continues from the head it appended last in one round trip; an
// append of another store in between must not fork the chain.
TEST_F(JournalTest, AppendsOfTwoStoresMakeOneChain) {
  // The second store has its own memory of the head, so neither store learns of the other's
  // appends except through the database.
  std::shared_ptr<Store> twin = TwinStore();
  ASSERT_TRUE(twin);
  std::vector<JournalEntry> appended;
  for (int i = 0; i < 6; ++i) {
    // The first store writes entries 1 and 2, the twin 3 and 4, then the first again 5 and 6. At i
    // = 4 the first store still remembers entry 2 while the chain has reached 4, which is the
    // stale head this test is after; i = 3 and i = 5 continue a head that is still current.
    store::Journal& j = i == 2 || i == 3 ? twin->Journal() : J();
    auto e = j.Append(ctx_, kNord, "r" + std::to_string(i), "p");
    ASSERT_TRUE(e) << i << ": " << e.error().Message();
    appended.push_back(*e);
  }
  for (std::size_t i = 0; i < appended.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(appended[i].seq, static_cast<std::int64_t>(i) + 1);
    if (i > 0) {
      EXPECT_EQ(appended[i].prev_hash, appended[i - 1].hash);
      EXPECT_GT(appended[i].created_at, appended[i - 1].created_at);
    }
  }
  const VerifyResult v = MustVerify(kNord);
  EXPECT_EQ(v, (VerifyResult{.entries = 6, .broken_at = 0, .head = appended.back().hash}));
  auto all = J().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(*all, appended);
}

TEST_F(JournalTest, AppendOnAnOldSnapshotIsRetried) {
  MustAppend(kNord, "r", "1");
  int runs = 0;
  auto done = store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    ++runs;
    KV_TRY(tx.Documents().List(ctx_, kNord, MustCollection("products"), {}));  // the snapshot
    // Only the first run is overtaken; doing this on each run would make every retry conflict
    // again. The append goes through the outer store, so it commits apart from the open
    // transaction.
    if (runs == 1) MustAppend(kNord, "r", "concurrent");
    KV_TRY(tx.Journal().Append(ctx_, kNord, "r", "mine"));
    return {};
  });
  ASSERT_TRUE(done) << done.error().Message();
  // One run that conflicts and one that succeeds. The payloads below show that the first run left
  // nothing behind, as "mine" appears once.
  EXPECT_EQ(runs, 2);
  auto read = J().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(read);
  std::vector<std::string> payloads;
  for (const JournalEntry& e : *read) payloads.push_back(e.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"1", "concurrent", "mine"}));
  EXPECT_TRUE(MustVerify(kNord).OK());
}

// The entries planned after the head this store remembers wait for the
// pharmacy's lock while another store appends and commits: once the lock is
// theirs, the insert sees that entry, writes nothing, and the append goes on
// after it.
TEST_F(JournalTest, PlannedAppendAfterAHeadThatMovedWhileItWaitedContinuesTheNewHead) {
  MustAppend(kNord, "a", "1");  // remembered as the head
  std::shared_ptr<Store> twin = TwinStore();
  ASSERT_TRUE(twin);
  std::atomic<bool> holding = false;
  std::atomic<bool> released = false;
  std::jthread other([&] {
    auto done = twin->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
      KV_TRY(tx.Journal().Append(ctx_, kNord, "b", "2"));
      // Set only after the append, when this transaction already holds the tenant's lock.
      holding = true;
      while (!released) std::this_thread::sleep_for(microseconds(1000));
      return {};
    });
    EXPECT_TRUE(done) << done.error().Message();
    // Set again for the case that the transaction failed before reaching the flag, or the main
    // thread would wait for ever.
    holding = true;
  });
  while (!holding) std::this_thread::sleep_for(microseconds(1000));
  int plans = 0;
  const std::string refs[] = {"c", "d"};
  const AppendPlan plan = [&](std::span<const std::optional<JournalEntry>> latest)
      -> errs::Result<std::vector<PlannedEntry>> {
    ++plans;
    // Neither "c" nor "d" has an entry yet, and the twin's "b" does not change that, so both runs
    // of the plan see no latest entry.
    EXPECT_FALSE(latest[0] || latest[1]);
    return std::vector<PlannedEntry>{{.ref = "c", .payload = "3"}, {.ref = "d", .payload = "4"}};
  };
  // Starts as a failure, so a call that never assigned its result could not pass for a success.
  errs::Result<std::vector<JournalEntry>> appended = errs::Fail(errs::New("not run"));
  std::jthread mine([&] { appended = J().AppendPlanned(ctx_, kNord, refs, plan); });
  for (int tries = 0;; ++tries) {
    // An advisory lock that is not granted shows that the planned append is really queued.
    // Releasing the twin before that could let the append start after the commit and miss the case
    // under test.
    const pg::Rows waiting = OwnerQuery(
        kNord, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
    if (!waiting.empty() && waiting[0].Int64(0).value_or(0) > 0) break;
    ASSERT_LT(tries, 2000) << "the append never waited for the lock";
    std::this_thread::sleep_for(microseconds(1000));
  }
  released = true;
  other.join();
  // The result is written on that thread, so it may be read only after the join.
  mine.join();
  ASSERT_TRUE(appended) << appended.error().Message();
  ASSERT_EQ(appended->size(), 2u);
  // The twin's entry took number 2, so the two planned ones follow as 3 and 4.
  EXPECT_EQ((*appended)[0].seq, 3);
  EXPECT_EQ((*appended)[1].seq, 4);
  EXPECT_EQ(plans, 2);  // the guess after the remembered head, then under the lock
  auto all = J().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(all) << all.error().Message();
  std::vector<std::string> payloads;
  for (const JournalEntry& e : *all) payloads.push_back(e.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(MustVerify(kNord),
            (VerifyResult{.entries = 4, .broken_at = 0, .head = all->back().hash}));
}

TEST_F(JournalTest, AFailureBeforeTheInsertNamesNoEntry) {
  // Another append holds the pharmacy's journal lock until this one has
  // given up waiting for it, before it could read the head.
  std::atomic<bool> holding = false;
  std::atomic<bool> released = false;
  std::jthread other([&] {
    errs::Discard(store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
      auto held = tx.Journal().Append(ctx_, kNord, "r", "holds the lock");
      // Set whether or not the append succeeded, so that the main thread gets past its wait; an
      // error is returned only after the release.
      holding = true;
      while (!released) std::this_thread::sleep_for(microseconds(1000));
      if (!held) return errs::Fail(held.error());
      return {};
    }));
    holding = true;
  });
  while (!holding) std::this_thread::sleep_for(microseconds(1000));
  // Only this append runs under the short deadline; the thread that holds the lock uses ctx_ and
  // is not cut off with it.
  auto [c, cancel] = ctx::WithTimeout(ctx_, std::chrono::milliseconds(300));
  auto e = J().Append(c, kNord, "r", "never");
  // Released before the assertions, because an ASSERT that fails returns at once and the jthread's
  // destructor would then join a thread still waiting for this flag.
  released = true;
  ASSERT_FALSE(e);
  EXPECT_TRUE(errs::Is(e.error(), ctx::kDeadlineExceeded)) << e.error().Message();
  // Where the wait ended (for a connection, or for the lock) may vary; no
  // entry is named either way.
  const std::string message = e.error().Message();
  // The 6 below is the length of "entry ". A message with "entry 7" fails the check, while "entry
  // " followed by a letter, or by nothing, passes.
  const std::size_t named = message.find("entry ");
  EXPECT_TRUE(named == std::string::npos || message.size() <= named + 6 ||
              !std::isdigit(static_cast<unsigned char>(message[named + 6])))
      << message;
}

TEST_F(JournalTest, VerifyWalksLongChainsInBatches) {
  ASSERT_TRUE(store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    // One entry more than a batch, 1001 in all, so the walk has to carry the chain over a boundary
    // into a second batch of a single row.
    for (int i = 0; i < internal::kVerifyBatch + 1; ++i) {
      KV_TRY(tx.Journal().Append(ctx_, kNord, "r", std::to_string(i)));
    }
    return {};
  }));
  auto head = J().Head(ctx_, kNord);
  ASSERT_TRUE(head);
  EXPECT_EQ(
      MustVerify(kNord),
      (VerifyResult{.entries = internal::kVerifyBatch + 1, .broken_at = 0, .head = head->hash}));
}

// Each case builds five entries and damages the third. Verify must stop there, whichever column
// was changed, and report the last intact entry as the head.
TEST_F(JournalTest, VerifyFindsTheFirstTamperedRow) {
  struct Case {
    const char* name;
    // Run as the owner on the rows of the case's own pharmacy, whose third
    // entry has the reference "r3" and the payload "p3".
    std::string sql;
    // The number stored in the row that failed, not the one expected: with row 3 deleted, row 4
    // comes in its place and 4 is reported. It is 0 for an intact chain.
    std::int64_t broken_at;
    // Rows looked at, the broken one included: two good rows and the failing one make 3, also when
    // row 3 is missing. The reference token is not among the columns a check reads, so changing it
    // leaves all 5 intact.
    std::int64_t entries;
  };
  const Case cases[] = {
      {"hash changed", "UPDATE journal SET hash = sha256(hash) WHERE seq = 3", 3, 3},
      {"previous hash changed", "UPDATE journal SET prev_hash = sha256(prev_hash) WHERE seq = 3", 3,
       3},
      {"time moved by a microsecond",
       "UPDATE journal SET created_at = created_at + interval '1 microsecond' WHERE seq = 3", 3, 3},
      {"reference changed", "UPDATE journal SET payload = decode('%REF%', 'hex') WHERE seq = 3", 3,
       3},
      {"payload changed", "UPDATE journal SET payload = decode('%PAYLOAD%', 'hex') WHERE seq = 3",
       3, 3},
      {"ciphertext does not open", "UPDATE journal SET payload = '\\x00'::bytea WHERE seq = 3", 3,
       3},
      {"row missing", "DELETE FROM journal WHERE seq = 3", 4, 3},
      {"reference token changed", "UPDATE journal SET ref_token = 'x' WHERE seq = 3", 0, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tenant::ID t = tenant::MustParse("case" + std::to_string(++n));
    std::vector<JournalEntry> entries;
    for (int i = 1; i <= 5; ++i) {
      entries.push_back(MustAppend(t, i == 3 ? "r3" : "r", "p" + std::to_string(i)));
    }
    std::string sql = c.sql;
    // The marks are filled in here because a frame is sealed for one tenant, which is known only
    // inside the loop. Each replacement differs from the real third entry in one field alone.
    auto fill = [&](const std::string& mark, std::string_view ref, std::string_view payload) {
      if (auto at = sql.find(mark); at != std::string::npos) {
        sql.replace(at, mark.size(), encoding::EncodeHex(Sealed(t, ref, payload)));
      }
    };
    fill("%REF%", "r4", "p3");
    fill("%PAYLOAD%", "r3", "p4");
    Tamper(t, {sql});
    const VerifyResult v = MustVerify(t);
    EXPECT_EQ(v.broken_at, c.broken_at);
    EXPECT_EQ(v.entries, c.entries);
    // Index 1 is entry 2, the last one before the damage.
    EXPECT_EQ(v.head, c.broken_at == 0 ? entries.back().hash : entries[1].hash);
  }
}

// A chain of several batches is read ahead and checked in pieces by
// several threads, more than one batch at a time; a fault anywhere (a piece of the pool's, the
// caller's own piece, either side of a batch boundary) is still found at its entry, with the rows
// before it counted, alone or inside a transaction.
TEST_F(JournalTest, VerifyFindsFaultsInsideReadAheadBatches) {
  // Positions counted from the batches' bounds: kBatch rows a batch, checked
  // in pieces of kPiece.
  constexpr int kBatch = internal::kVerifyBatch;
  constexpr int kPiece = kBatch / internal::kVerifyLanes;
  // With batches of 1000 and pieces of 250 this is 2300 entries: two full batches and a short one
  // of 300.
  constexpr int kEntries = 2 * kBatch + kPiece + 50;
  struct Case {
    const char* name;
    std::string sql;  // on the case's own pharmacy; %SEALED% another sealed frame
    std::int64_t broken_at;
    std::int64_t entries;
  };
  const auto at = [](std::string sql, std::int64_t seq) { return sql + std::to_string(seq); };
  // In numbers the faults sit at entries 2, 1001, 1245, 980 together with 2010, 1990, 2002 and
  // 2125. Of the pair only 980 may be reported, though 2010 lies in a batch that may be checked at
  // the same time. Deleting 2001 makes 2002 the first row of the third batch, so 2002 is reported
  // with 2001 rows counted.
  const Case cases[] = {
      {"intact", "", 0, kEntries},
      {"ciphertext does not open in the first batch",
       "UPDATE journal SET payload = '\\x00'::bytea WHERE seq = 2", 2, 2},
      {"previous hash changed at a batch's first row",
       at("UPDATE journal SET prev_hash = sha256(prev_hash) WHERE seq = ", kBatch + 1), kBatch + 1,
       kBatch + 1},
      {"hash changed in a piece the pool checks",
       at("UPDATE journal SET hash = sha256(hash) WHERE seq = ", kBatch + kPiece - 5),
       kBatch + kPiece - 5, kBatch + kPiece - 5},
      {"a later batch, checked meanwhile, broken too",
       format::Sprintf("UPDATE journal SET hash = sha256(hash) WHERE seq IN (%d, %d)", kBatch - 20,
                       2 * kBatch + 10),
       kBatch - 20, kBatch - 20},
      {"payload changed in the caller's piece",
       at("UPDATE journal SET payload = decode('%SEALED%', 'hex') WHERE seq = ", 2 * kBatch - 10),
       2 * kBatch - 10, 2 * kBatch - 10},
      {"row missing at a batch boundary", at("DELETE FROM journal WHERE seq = ", 2 * kBatch + 1),
       2 * kBatch + 2, 2 * kBatch + 1},
      {"time moved in the short last batch",
       at("UPDATE journal SET created_at = created_at + interval '1 microsecond' WHERE seq = ",
          2 * kBatch + kBatch / 8),
       2 * kBatch + kBatch / 8, 2 * kBatch + kBatch / 8},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tenant::ID t = tenant::MustParse("long" + std::to_string(++n));
    std::vector<std::string> hashes;
    ASSERT_TRUE(store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
      // InTx may run this function again after a conflict, and hashes left from the earlier run
      // would shift every index below.
      hashes.clear();
      for (int i = 1; i <= kEntries; ++i) {
        KV_ASSIGN_OR_RETURN(JournalEntry e,
                            tx.Journal().Append(ctx_, t, "r", "p" + std::to_string(i)));
        hashes.push_back(e.hash);
      }
      return {};
    }));
    if (!c.sql.empty()) {
      std::string sql = c.sql;
      if (auto at = sql.find("%SEALED%"); at != std::string::npos) {
        // The 8 is the length of the mark. Payloads start at "p1", so "p0" matches no stored
        // entry.
        sql.replace(at, 8, encoding::EncodeHex(Sealed(t, "r", "p0")));
      }
      Tamper(t, {sql});
    }
    // The count includes the broken row, so the last intact entry is number entries - 1, at index
    // entries - 2: a fault at entry 2 gives index 0, and the missing row gives index 1999, entry
    // 2000. An intact chain ends at index 2299.
    const VerifyResult want{
        .entries = c.entries,
        .broken_at = c.broken_at,
        .head = hashes[static_cast<std::size_t>(c.broken_at == 0 ? kEntries - 1 : c.entries - 2)]};
    EXPECT_EQ(MustVerify(t), want);
    VerifyResult in_tx;
    ASSERT_TRUE(store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
      KV_ASSIGN_OR_RETURN(in_tx, tx.Journal().Verify(ctx_, t));
      return {};
    }));
    EXPECT_EQ(in_tx, want);
  }
}

// Read must hand out content, so one row that does not open fails the whole call and is named in
// the error. Verify treats the same row as a finding and succeeds with broken_at set.
TEST_F(JournalTest, UndecodableRowsFailReadsButOnlyMarkVerify) {
  for (int i = 1; i <= 3; ++i) MustAppend(kNord, "r", "p");
  Tamper(kNord, {"UPDATE journal SET payload = '\\x00'::bytea WHERE seq = 2"});
  auto read = J().Read(ctx_, kNord, 1, 0);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Message().starts_with("postgres: open journal entry 2: "))
      << read.error().Message();
  EXPECT_EQ(MustVerify(kNord).broken_at, 2);

  // A frame that opens but is cut short is a broken chain too.
  struct Case {
    const char* name;
    std::string frame;
    const char* text;
  };
  // Both frames are refused with the chain error but at different points: 7 bytes are too few for
  // any frame, while 12 bytes cut from a longer one get past that test and are then found
  // incomplete.
  const Case cases[] = {
      {"too short", std::string(7, '\0'),
       "postgres: store: journal hash chain broken: journal entry too short"},
      {"truncated", internal::Frame("reference", "").substr(0, 12),
       "postgres: store: journal hash chain broken: journal entry truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = internal::Unframe(c.frame);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), kErrChainBroken));
    EXPECT_EQ(got.error().Message(), c.text);
  }
}

// The last entry has to open before another may follow it, so the append fails with the error a
// read of that entry gives and the chain is not extended.
TEST_F(JournalTest, HeadOfAnUndecodableJournalBlocksAppends) {
  MustAppend(kNord, "r", "p");
  Tamper(kNord, {"UPDATE journal SET payload = '\\x00'::bytea WHERE seq = 1"});
  auto e = J().Append(ctx_, kNord, "r", "p");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Message().starts_with("postgres: open journal entry 1: "))
      << e.error().Message();
}

}  // namespace
}  // namespace kalvento::store::postgres::testing
