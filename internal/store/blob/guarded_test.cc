/*
 * Drives the guard over an in-memory store with injected faults: which write errors trip a tenant,
 * what is refused afterwards, and how transactions, housekeeping writes and raw rows take part.
 * Most tests share a fixture that stacks the memory store, the change feed's layer and the guard.
 * They arm a fault first and then make the write that meets it. A latch stays tripped once
 * tripped, so the tables of write faults build a new one for each case. The raw row tests use a
 * backend that counts the calls reaching it.
 */
#include "internal/store/blob/guarded.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::store::blob {
namespace {

using store::changefeed::Observed;
using storetest::MemoryStore;

// The operation names are those the memory store reports to its fault hooks; reads and migrations
// are not among them.
bool IsWrite(std::string_view op) {
  return op == "Documents.Put" || op == "Documents.Delete" || op == "Journal.Append";
}

// The application's layering: the memory store standing in for PostgreSQL,
// the change feed's layer around it and the guard outermost.
class GuardedTest : public ::testing::Test {
 protected:
  // Fails the next write that reaches the memory store with err.
  void FailNextWrite(errs::Error err) {
    // An empty Error lets the call through, so only writes are given err.
    mem_->FailNext([err](const storetest::Call& c) { return IsWrite(c.op) ? err : errs::Error(); });
  }

  // kAnyVersion lets tests put the same id repeatedly without tracking versions. The index entry
  // is what the FindByIndex check later looks up.
  errs::Result<Record> PutDoc(Store& s, const tenant::ID& t, std::string id) {
    return s.Documents().Put(bg_, t, products_,
                             {.id = std::move(id),
                              .payload = R"({"n":1})",
                              .indexes = {{.field = "code", .value = "4711"}},
                              .expected_version = kAnyVersion});
  }

  // Trips t with a connection fault and returns that fault.
  errs::Error TripWithConnectionFault(const tenant::ID& t) {
    // Returned to the caller so that later refusals can be compared with this very error. The
    // document "doomed" is not stored.
    const errs::Error fault = errs::New("connection reset");
    FailNextWrite(fault);
    auto put = PutDoc(*store_, t, "doomed");
    EXPECT_FALSE(put);
    EXPECT_TRUE(latch_->Tripped(t).has_value());
    return fault;
  }

  // Writes of the memory store from here on, as "op tenant".
  std::vector<std::string>& RecordWrites() {
    // Used only to listen: the hook always answers with an empty Error, so nothing fails. The
    // returned reference stays live, and writes made later appear in it.
    mem_->FailWhile([this](const storetest::Call& c) {
      if (IsWrite(c.op)) {
        sync::MutexLock lock(mu_);
        writes_.push_back(std::string(c.op) + " " + std::string(c.tenant));
      }
      return errs::Error();
    });
    return writes_;
  }

  const ctx::Context bg_ = ctx::Background();
  const tenant::ID nord_ = tenant::MustParse("nord");
  const tenant::ID sued_ = tenant::MustParse("sued");
  const Collection products_ = *ParseCollection("products");
  // Each layer is built from the members before it, so this order must be kept: memory store,
  // observer, latch, guard.
  std::shared_ptr<MemoryStore> mem_ = std::make_shared<MemoryStore>();
  std::shared_ptr<Observed> observed_ = store::changefeed::Observe(mem_);
  std::shared_ptr<Latch> latch_ = NewLatch();
  std::shared_ptr<Guarded> store_ = Guard(observed_, latch_);
  sync::Mutex mu_;
  std::vector<std::string> writes_ KV_GUARDED_BY(mu_);
};

TEST_F(GuardedTest, OnlyUnexpectedWriteFaultsTrip) {
  struct Case {
    const char* name;
    errs::Error err;
    bool trips;
  };
  // Answers a working store may give, such as a version conflict, leave the latch alone even when
  // wrapped or joined with other errors. Being a named store error is not enough, though: an
  // unknown collection, a tenant that has rows and lost ownership do trip.
  const Case cases[] = {
      {"not found", kErrNotFound, false},
      {"already exists", kErrAlreadyExists, false},
      {"version conflict", kErrVersionConflict, false},
      {"transaction conflict", kErrTxConflict, false},
      {"missing tenant scope", kErrMissingTenant, false},
      {"append-only", kErrAppendOnly, false},
      {"chain broken", kErrChainBroken, false},
      {"wrapped version conflict", errs::Errorf("postgres: put %q: %w", "a", kErrVersionConflict),
       false},
      {"joined answer", errs::Join({errs::New("detail"), kErrNotFound}), false},
      {"connection reset", errs::New("connection reset"), true},
      {"unknown collection", kErrUnknownCollection, true},
      {"tenant has rows", kErrTenantHasRows, true},
      {"runtime ownership lost", errs::Errorf("postgres: begin: %w", kErrRuntimeOwnership), true},
      {"deadline while the caller waits", ctx::kDeadlineExceeded, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a shared latch, the first tripping case would make the guard refuse the cases after it.
    std::shared_ptr<Latch> latch = NewLatch();
    auto guarded = Guard(observed_, latch);
    FailNextWrite(c.err);
    auto put = PutDoc(*guarded, nord_, "a");
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), c.err);  // passed back untouched, not rewrapped
    EXPECT_EQ(latch->Tripped(nord_).has_value(), c.trips);
    // The fault was used up by the first put, so only the latch can refuse this one. It must
    // succeed exactly where the case does not trip.
    EXPECT_EQ(PutDoc(*guarded, nord_, "a").has_value(), !c.trips);
  }
}

TEST_F(GuardedTest, EveryWriteKindTrips) {
  struct Case {
    const char* name;
    std::function<bool(Store&)> write;  // true when the write succeeded
  };
  // The put fails, so "a" is never stored for the delete; what trips the latch there is the
  // injected fault.
  const Case cases[] = {
      {"put", [&](Store& s) { return PutDoc(s, nord_, "a").has_value(); }},
      {"delete",
       [&](Store& s) { return s.Documents().Delete(bg_, nord_, products_, "a").has_value(); }},
      {"append", [&](Store& s) { return s.Journal().Append(bg_, nord_, "ref", "{}").has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Latch> latch = NewLatch();
    auto guarded = Guard(observed_, latch);
    FailNextWrite(errs::New("connection reset"));
    EXPECT_FALSE(c.write(*guarded));
    EXPECT_TRUE(latch->Tripped(nord_).has_value());
  }
}

TEST_F(GuardedTest, TrippedTenantsWritesAreRefusedBeforeTheStore) {
  // Written before the trip, so that the reads below have something to find.
  ASSERT_TRUE(PutDoc(*store_, nord_, "kept"));
  ASSERT_TRUE(store_->Journal().Append(bg_, nord_, "ref-1", "{}"));
  const errs::Error fault = TripWithConnectionFault(nord_);
  // Recording starts after the trip, which keeps the failed "doomed" put off the list.
  std::vector<std::string>& writes = RecordWrites();

  std::vector<errs::Error> refusals;
  auto put = PutDoc(*store_, nord_, "kept");
  // A write that went through is noted as an empty Error, which the ASSERT_TRUE below rejects.
  refusals.push_back(put ? errs::Error() : put.error());
  auto del = store_->Documents().Delete(bg_, nord_, products_, "kept");
  refusals.push_back(del ? errs::Error() : del.error());
  auto append = store_->Journal().Append(bg_, nord_, "ref-2", "{}");
  refusals.push_back(append ? errs::Error() : append.error());
  for (const errs::Error& refused : refusals) {
    ASSERT_TRUE(refused);
    // A refusal matches both the general sentinel and the fault that tripped the latch, so callers
    // can test for either.
    EXPECT_TRUE(errs::Is(refused, kErrPersistenceFailed));
    EXPECT_TRUE(errs::Is(refused, fault));
    EXPECT_EQ(refused.Message(),
              "blob: persistence has failed for this pharmacy in this process: connection reset");
  }
  EXPECT_TRUE(writes.empty());

  Documents& docs = store_->Documents();
  Journal& journal = store_->Journal();
  EXPECT_TRUE(docs.Get(bg_, nord_, products_, "kept"));
  auto page = docs.List(bg_, nord_, products_, {});
  ASSERT_TRUE(page);
  // Just "kept": the put that tripped the latch left no record.
  EXPECT_EQ(page->records.size(), 1u);
  auto found = docs.FindByIndex(bg_, nord_, products_, "code", "4711");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
  EXPECT_TRUE(journal.Read(bg_, nord_, 1, 0));
  EXPECT_TRUE(journal.Head(bg_, nord_));
  EXPECT_TRUE(journal.LatestByRef(bg_, nord_, "ref-1"));
  EXPECT_TRUE(journal.Verify(bg_, nord_));

  // The latch is kept per tenant, so "sued" still writes. The two entries also prove that the
  // recorder was listening when the list was empty above.
  EXPECT_TRUE(PutDoc(*store_, sued_, "other"));
  EXPECT_TRUE(store_->Journal().Append(bg_, sued_, "ref", "{}"));
  EXPECT_EQ(writes, (std::vector<std::string>{"Documents.Put sued", "Journal.Append sued"}));
}

TEST_F(GuardedTest, CancelledCallerDoesNotTrip) {
  auto [canceled, cancel] = ctx::WithCancel(bg_);
  cancel();
  // The caller gave up, which says nothing about the store. The deadline error in the table above
  // trips because its caller's context is still live.
  auto put = store_->Documents().Put(canceled, nord_, products_, {.id = "a"});
  ASSERT_FALSE(put);
  EXPECT_TRUE(errs::Is(put.error(), ctx::kCanceled));
  EXPECT_EQ(latch_->Tripped(nord_), std::nullopt);
  EXPECT_TRUE(PutDoc(*store_, nord_, "a"));
}

TEST_F(GuardedTest, HousekeepingHonoursTheLatchButNeverTripsIt) {
  // This view shares the latch of store_ but hands faults back without tripping it.
  Documents& housekeeping = store_->Housekeeping();
  ASSERT_TRUE(housekeeping.Put(bg_, nord_, products_, {.id = "lease"}));
  EXPECT_EQ(mem_->Count(nord_, products_), 1u);

  const errs::Error fault = errs::New("connection reset");
  FailNextWrite(fault);
  auto put = housekeeping.Put(bg_, nord_, products_, {.id = "lease", .expected_version = 1});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), fault);
  // Armed again, because the put above used up the first fault.
  FailNextWrite(fault);
  auto del = housekeeping.Delete(bg_, nord_, products_, "lease");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), fault);
  // The same fault through the ordinary documents would have tripped the tenant, as the next step
  // shows.
  EXPECT_EQ(latch_->Tripped(nord_), std::nullopt);

  // Goes through the ordinary documents; the housekeeping view must notice the trip from there.
  TripWithConnectionFault(nord_);
  auto refused_put = housekeeping.Put(bg_, nord_, products_, {.id = "other"});
  ASSERT_FALSE(refused_put);
  EXPECT_TRUE(errs::Is(refused_put.error(), kErrPersistenceFailed));
  auto refused_del = housekeeping.Delete(bg_, nord_, products_, "lease");
  ASSERT_FALSE(refused_del);
  EXPECT_TRUE(errs::Is(refused_del.error(), kErrPersistenceFailed));
  EXPECT_TRUE(housekeeping.Get(bg_, nord_, products_, "lease"));
  EXPECT_TRUE(housekeeping.Put(bg_, sued_, products_, {.id = "lease"}));
}

TEST_F(GuardedTest, TransactionBodiesGetAGuardedStore) {
  ASSERT_TRUE(store_->InTx(bg_, [&](Store& tx) -> errs::Result<void> {
    auto* guarded = dynamic_cast<Guarded*>(&tx);
    EXPECT_NE(guarded, nullptr);
    // EXPECT does not leave the body, and ASSERT cannot be used in a lambda that returns a value,
    // so the null case returns by hand.
    if (guarded == nullptr) return {};
    EXPECT_EQ(guarded->latch(), latch_);
    auto* observed = dynamic_cast<Observed*>(&guarded->Unwrap());
    EXPECT_NE(observed, nullptr);
    // The transaction gets an observer of its own around its store, not the fixture's.
    EXPECT_NE(observed, observed_.get());
    if (observed == nullptr) return {};
    // The innermost layer is the memory store's transaction-bound store.
    Store& bound = observed->Unwrap();
    // Not a forwarding layer, so the unwrapping has reached the bottom; the next check shows it is
    // not the outer memory store either.
    EXPECT_EQ(dynamic_cast<ForwardingStore*>(&bound), nullptr);
    EXPECT_NE(&bound, mem_.get());
    // Written below the guard, the next one through it. Both must land in the same transaction,
    // hence the single commit expected afterwards.
    KV_TRY(PutDoc(bound, nord_, "raw-in-tx"));
    KV_TRY(PutDoc(tx, nord_, "in-tx"));
    return {};
  }));
  EXPECT_EQ(mem_->Commits(), 1);
  EXPECT_TRUE(store_->Documents().Get(bg_, nord_, products_, "in-tx"));
  EXPECT_TRUE(store_->Documents().Get(bg_, nord_, products_, "raw-in-tx"));

  const errs::Error fault = errs::New("connection reset");
  FailNextWrite(fault);
  auto failed = store_->InTx(bg_, [&](Store& tx) -> errs::Result<void> {
    // KV_TRY returns the put's error from the body, which makes the transaction fail with it.
    KV_TRY(PutDoc(tx, nord_, "doomed"));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), fault);
  // The trip outlasts the failed transaction and holds the original fault.
  EXPECT_EQ(latch_->Tripped(nord_), fault);

  // The body still runs for a tripped tenant; it is the put inside it that is refused.
  auto refused_in_tx = store_->InTx(bg_, [&](Store& tx) -> errs::Result<void> {
    KV_TRY(PutDoc(tx, nord_, "later"));
    return {};
  });
  ASSERT_FALSE(refused_in_tx);
  EXPECT_TRUE(errs::Is(refused_in_tx.error(), kErrPersistenceFailed));
  EXPECT_FALSE(PutDoc(*store_, nord_, "later"));
}

TEST_F(GuardedTest, LayersAreReachableThroughUnwrap) {
  EXPECT_EQ(&store_->Unwrap(), observed_.get());
  EXPECT_EQ(&observed_->Unwrap(), mem_.get());
  EXPECT_EQ(store_->latch(), latch_);

  const errs::Error fault = errs::New("migration failed");
  // The fault is raised at the bottom and must come up through both layers unchanged.
  mem_->FailNext(
      [fault](std::string_view op) { return op == "Store.Migrate" ? fault : errs::Error(); });
  auto migrated = store_->Migrate(bg_);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error(), fault);
  EXPECT_TRUE(store_->Close());
  // Closing the outermost store reaches the memory store.
  EXPECT_TRUE(mem_->Closed());
}

TEST_F(GuardedTest, MissingCollaboratorsPanic) {
  struct Case {
    const char* name;
    std::function<void()> build;
    const char* message;
  };
  const Case cases[] = {
      {"guard without store", [&] { Guard(nullptr, latch_); },
       "blob: Guard needs a store and a latch"},
      {"guard without latch", [&] { Guard(mem_, nullptr); },
       "blob: Guard needs a store and a latch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.build();
      // Reached only when build returns normally; a panic jumps to the handler.
      ADD_FAILURE() << "no panic";
    } catch (const errs::Panic& p) {
      EXPECT_STREQ(p.what(), c.message);
    }
  }
}

TEST(HousekeepingTest, StandaloneViewHonoursItsLatch) {
  // The view only borrows the documents and the latch. Both are declared before it and so are
  // destroyed after it.
  MemoryStore mem;
  std::shared_ptr<Latch> latch = NewLatch();
  auto view = Housekeeping(mem.Documents(), *latch);
  const tenant::ID nord = tenant::MustParse("nord");
  const Collection products = *ParseCollection("products");
  ASSERT_TRUE(view->Put(ctx::Background(), nord, products, {.id = "a"}));
  // Tripped directly, with no failed write, since this view would not trip it.
  latch->Trip(ctx::Background(), nord, errs::New("connection reset"));
  auto refused = view->Delete(ctx::Background(), nord, products, "a");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrPersistenceFailed));
  // The refused delete left the record in place.
  EXPECT_EQ(mem.Count(nord, products), 1u);
}

// A backend with raw rows: a memory store that counts the imports that reach
// it and fails them while told to. It answers them unless told not to.
class RawBackend final : public Store, public RawRows {
 public:
  // With named false the class still implements RawRows but does not offer it through
  // RawRowsLayer, so a layer that cast the store instead of asking would be caught.
  explicit RawBackend(bool named = true) : named_(named) {}

  store::RawRows* RawRowsLayer() override { return named_ ? this : nullptr; }
  errs::Result<void> Close() override { return mem_.Close(); }
  store::Documents& Documents() override { return mem_.Documents(); }
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override {
    return mem_.InTx(ctx, fn);
  }
  store::Journal& Journal() override { return mem_.Journal(); }
  errs::Result<void> Migrate(const ctx::Context& ctx) override { return mem_.Migrate(ctx); }
  errs::Result<void> ExportRaw(const ctx::Context&, const tenant::ID&, RawSink*) override {
    ++exports;
    return {};
  }
  errs::Result<void> ImportRaw(const ctx::Context&, const tenant::ID&,
                               const RawFillFunc&) override {
    // Counted before the failure check, so a failed import counts as one that arrived.
    ++imports;
    if (fail) return errs::Fail(fail);
    return {};
  }

  int exports = 0;
  int imports = 0;
  errs::Error fail;

 private:
  bool named_;
  MemoryStore mem_;
};

TEST(GuardedRawRowsTest, ImportsPassTheLatchAndTheObserver) {
  const ctx::Context bg = ctx::Background();
  const tenant::ID nord = tenant::MustParse("nord");
  const tenant::ID sued = tenant::MustParse("sued");
  auto backend = std::make_shared<RawBackend>();
  auto observed = store::changefeed::Observe(backend);
  std::shared_ptr<Latch> latch = NewLatch();
  auto guarded = Guard(observed, latch);
  // The backend ignores the fill, so an empty one will do.
  auto fill = [](RawSink&) { return errs::Result<void>(); };

  // Raw rows are answered by the outermost layer, not beneath the guard.
  RawRows* rows = guarded->RawRowsLayer();
  ASSERT_EQ(rows, static_cast<RawRows*>(guarded.get()));
  // The observer answers for itself too, so an import passes through both layers on its way down.
  EXPECT_EQ(guarded->Unwrap().RawRowsLayer(), static_cast<RawRows*>(observed.get()));

  ASSERT_TRUE(rows->ImportRaw(bg, sued, fill));
  ASSERT_TRUE(rows->ExportRaw(bg, sued, nullptr));
  EXPECT_EQ(backend->imports, 1);
  EXPECT_EQ(backend->exports, 1);

  // A failed import trips its pharmacy; later imports stop at the latch.
  backend->fail = errs::New("connection reset");
  auto failed = rows->ImportRaw(bg, nord, fill);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(latch->Tripped(nord).has_value());
  // The backend works again, so the next refusal can only come from the latch.
  backend->fail = errs::Error();
  auto refused = rows->ImportRaw(bg, nord, fill);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrPersistenceFailed));
  // One for "sued" and the failed one for "nord"; the refused import did not arrive.
  EXPECT_EQ(backend->imports, 2);
  EXPECT_TRUE(rows->ExportRaw(bg, nord, nullptr));  // reads stay open
}

TEST(GuardedRawRowsTest, RawRowsTheBackendDoesNotAnswerAreNotUsed) {
  auto backend = std::make_shared<RawBackend>(/*named=*/false);
  auto guarded = Guard(store::changefeed::Observe(backend), NewLatch());
  auto fill = [](RawSink&) { return errs::Result<void>(); };
  // The guard offers itself even when nothing beneath has raw rows, so the pointer is not null and
  // the lack shows as a failed call.
  EXPECT_FALSE(
      guarded->RawRowsLayer()->ImportRaw(ctx::Background(), tenant::MustParse("nord"), fill));
  EXPECT_FALSE(
      guarded->RawRowsLayer()->ExportRaw(ctx::Background(), tenant::MustParse("nord"), nullptr));
  // Neither call got as far as the backend's own methods.
  EXPECT_EQ(backend->imports, 0);
  EXPECT_EQ(backend->exports, 0);
}

}  // namespace
}  // namespace kalvento::store::blob
