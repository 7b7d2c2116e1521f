/*
 * Runs the repository on PostgreSQL, mostly through the domain service, and checks numbering,
 * listing, conditional updates and faults. ConsumablesStoreTest builds both over one layered
 * store; tests go around them with PutRaw to plant documents and with Stored to see the exact
 * text. Wrappers between repository and store count calls, or stop one at a chosen moment so that
 * another writer or reader gets in, which makes the races repeatable. CreateCostTest and
 * ListingTest extend the fixture with such wrapped stores. What threads produce is read only after
 * they have been joined.
 */
#include "internal/repository/consumables/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/domain/consumables/service.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/singleflight/singleflight_test_support.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/consumables/codec.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/counting.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::consumables {
namespace {

using domain::consumables::Consumable;
using domain::consumables::Input;
using domain::consumables::Service;

// The repository over the store layered as the application layers it, on a
// PostgreSQL schema of the test's own.
class ConsumablesStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or a fatal failure in the base SetUp merely returns to this point, so without the
    // check the next line would use st_ after a setup that stopped early.
    if (IsSkipped() || HasFatalFailure()) return;
    auto repo = std::make_unique<Repository>(*st_);
    // Taken before the move below; moving the unique_ptr leaves the object where it is, so the
    // pointer holds as long as service_ lives.
    repo_ = repo.get();
    service_ = std::make_unique<Service>(std::move(repo));
  }

  // A failed create is recorded but does not end the test; the empty item returned then makes a
  // following comparison of ids fail too.
  Consumable MustCreate(const std::string& name, const tenant::ID& tenant) {
    auto made = service_->Create(ctx_, tenant, Input{.name = name});
    EXPECT_TRUE(made) << made.error().Message();
    return made ? *made : Consumable{};
  }
  Consumable MustCreate(const std::string& name) { return MustCreate(name, nord_); }

  // Writes a document behind the repository's back.
  void PutRaw(const tenant::ID& tenant, const std::string& id, const std::string& payload) {
    LayeredStoreTest::PutRaw(tenant, collection_, id, payload);
  }
  // Goes to the store directly, so it also shows the reservation document, which the repository's
  // Get hides. Every failed read gives "<missing>", not just an absent document.
  std::string Stored(const tenant::ID& tenant, std::string_view id) {
    auto got = st_->Documents().Get(ctx_, tenant, collection_, id);
    return got ? got->payload : "<missing>";
  }
  // Numbers handed out start at 1, so the -1 after a recorded failure cannot pass for one.
  std::int64_t Next(const tenant::ID& tenant) {
    auto next = repo_->NextSequence(ctx_, tenant);
    EXPECT_TRUE(next) << next.error().Message();
    return next ? *next : -1;
  }

  const tenant::ID nord_ = tenant::MustParse("nord");
  const tenant::ID sued_ = tenant::MustParse("sued");
  const store::Collection collection_ = store::ParseCollection("consumables").value();
  Repository* repo_ = nullptr;  // owned by service_
  std::unique_ptr<Service> service_;
};

// The repository with a step run once right after an item is read, before
// anything is written back: another editor's write lands in between.
class Interleaved final : public domain::consumables::Store {
 public:
  explicit Interleaved(domain::consumables::Store* inner) : inner_(std::move(inner)) {}
  errs::Result<bool> Delete(const ctx::Context& c, const tenant::ID& t,
                            std::string_view id) override {
    return inner_->Delete(c, t, id);
  }
  errs::Result<std::optional<Consumable>> Get(const ctx::Context& c, const tenant::ID& t,
                                              std::string_view id) override {
    // The read comes first: the caller holds the item as it was while the other editor's write
    // lands.
    auto got = inner_->Get(c, t, id);
    Step();
    return got;
  }
  errs::Result<std::vector<Consumable>> List(const ctx::Context& c, const tenant::ID& t) override {
    return inner_->List(c, t);
  }
  errs::Result<std::int64_t> NextSequence(const ctx::Context& c, const tenant::ID& t) override {
    return inner_->NextSequence(c, t);
  }
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& t,
                          const Consumable& item) override {
    return inner_->Save(c, t, item);
  }
  errs::Result<std::optional<Consumable>> Modify(const ctx::Context& c, const tenant::ID& t,
                                                 std::string_view id,
                                                 const Change& change) override {
    // Modify calls the change after it has read the item with its version and before it writes.
    // Running the step inside the change therefore puts the other write exactly in that gap: the
    // version moves on, or the item vanishes, and the write expecting the old version is refused.
    return inner_->Modify(c, t, id, [&](Consumable item) {
      Step();
      return change(std::move(item));
    });
  }
  std::function<void()> step;

 private:
  void Step() {
    // The step is emptied before it runs, so it fires once even if running it led back here. An
    // empty step afterwards also tells the test that the other editor did get in.
    if (auto run = std::exchange(step, nullptr)) run();
  }
  // Not owned; the wrapped store has to outlive this object. In the test it is the fixture's
  // repo_, which service_ owns.
  domain::consumables::Store* inner_;
};

TEST_F(ConsumablesStoreTest, TwoEditorsAtOnceNeverOverwriteEachOther) {
  // The other editor works through a store of its own (another process).
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  Service other_service(std::make_unique<Repository>(*other->app));
  auto owned = std::make_unique<Interleaved>(repo_);
  Interleaved* interleaved = owned.get();
  Service service(std::move(owned));

  struct Case {
    const char* name;
    std::function<void(const std::string& id)> between;
    // The name that must be stored afterwards; nothing means the item must be gone, so a refused
    // update may not bring a removed item back.
    std::optional<std::string> stored_name;
  };
  const Case cases[] = {
      {"renamed in between",
       [&](const std::string& id) {
         ASSERT_TRUE(
             other_service.Update(ctx_, nord_, id, domain::consumables::Patch{.name = "Karton"}));
       },
       "Karton"},
      {"removed in between",
       [&](const std::string& id) { ASSERT_TRUE(other_service.Remove(ctx_, nord_, id)); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Consumable item = MustCreate("Beutel");
    // Captures item and c by reference, which holds because the Update two lines down runs the
    // step within the same turn of the loop.
    interleaved->step = [&] { c.between(item.id); };
    // The two editors touch different members, name and notes, yet the update must still be
    // refused: an item is stored as one document, so writing it back would restore the old name.
    auto mine = service.Update(ctx_, nord_, item.id, domain::consumables::Patch{.notes = "neu"});
    EXPECT_FALSE(interleaved->step) << "the other editor did not write in between";
    ASSERT_FALSE(mine) << "the update overwrote the other editor's write";
    EXPECT_TRUE(apperr::HasCode(mine.error(), "resource.conflict")) << mine.error().Message();
    auto stored = repo_->Get(ctx_, nord_, item.id);
    ASSERT_TRUE(stored) << stored.error().Message();
    ASSERT_EQ(stored->has_value(), c.stored_name.has_value());
    if (c.stored_name) {
      EXPECT_EQ((*stored)->name, *c.stored_name);
      // Still empty, so nothing of the refused update was stored.
      EXPECT_EQ((*stored)->notes, "");
    }
  }
  // Without a writer in between the update goes through.
  const Consumable item = MustCreate("Dose");
  auto updated = service.Update(ctx_, nord_, item.id, domain::consumables::Patch{.notes = "x"});
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(repo_->Get(ctx_, nord_, item.id).value()->notes, "x");
}

TEST_F(ConsumablesStoreTest, NumberingSurvivesRemovalAndLostReservation) {
  EXPECT_EQ(MustCreate("a").id, "vm-1");
  EXPECT_EQ(Stored(nord_, kReservationID), R"({"record":"sequence","reserved":1})");
  EXPECT_EQ(MustCreate("b").id, "vm-2");
  EXPECT_EQ(MustCreate("c").id, "vm-3");

  // The reservation remembers a removed highest item.
  ASSERT_TRUE(service_->Remove(ctx_, nord_, "vm-3"));
  // The reservation still says 3 and vm-4 is not stored, so 3 stands and the next number is 4.
  // Counting the stored items would have given vm-3 a second time.
  EXPECT_EQ(MustCreate("d").id, "vm-4");

  // The stored items count when the reservation is lost.
  ASSERT_TRUE(st_->Documents().Delete(ctx_, nord_, collection_, kReservationID));
  // With the reservation gone the stored items vm-1, vm-2 and vm-4 are read; the highest is 4, so
  // 5 comes next and is written as the new reservation.
  EXPECT_EQ(MustCreate("e").id, "vm-5");
  EXPECT_EQ(Stored(nord_, kReservationID), R"({"record":"sequence","reserved":5})");

  // Each pharmacy numbers its own items.
  EXPECT_EQ(MustCreate("a", sued_).id, "vm-1");
}

TEST_F(ConsumablesStoreTest, NextSequenceTakesTheHigherOfReservationAndItems) {
  for (int n = 1; n <= 7; ++n) PutRaw(nord_, "vm-" + std::to_string(n), "{}");
  // There is no reservation yet, so the scan of the items decides: highest 7, next 8. The
  // documents are only "{}" because numbering looks at ids and does not decode payloads.
  EXPECT_EQ(Next(nord_), 8);
  PutRaw(nord_, std::string(kReservationID), R"({"record":"sequence","reserved":12})");
  // vm-13 is not stored, so the reserved 12 counts as it stands, above the highest item 7.
  EXPECT_EQ(Next(nord_), 13);
  EXPECT_EQ(Stored(nord_, kReservationID), R"({"record":"sequence","reserved":13})");

  // Only "vm-" and a decimal number above 0 counts.
  for (const char* id : {"vm-0", "vm-x", "other", "vm-007", "vm--9", "vm-"}) {
    PutRaw(sued_, id, "{}");
  }
  // vm-007 counts as 7 and the other five ids yield no number, which gives 8.
  EXPECT_EQ(Next(sued_), 8);

  // A reservation below every number is no reason to number below 1 or
  // below the stored items.
  const tenant::ID ost = tenant::MustParse("ost");
  PutRaw(ost, std::string(kReservationID), R"({"record":"sequence","reserved":-5})");
  // A negative reservation is not looked up but sends the numbering to the items. None are stored,
  // so the larger of -5 and 0 is 0 and the next number is 1.
  EXPECT_EQ(Next(ost), 1);
  // The call above replaced the reservation with 1, so -5 has to be planted again before the case
  // with items.
  PutRaw(ost, std::string(kReservationID), R"({"record":"sequence","reserved":-5})");
  for (int n = 1; n <= 3; ++n) PutRaw(ost, "vm-" + std::to_string(n), "{}");
  EXPECT_EQ(Next(ost), 4);

  // A reservation that cannot be read stops numbering.
  PutRaw(sued_, std::string(kReservationID), R"({"reserved":"many"})");
  // An unreadable reservation fails before the items are looked at. Falling back to them as if it
  // were missing could hand out the number of a removed item again.
  auto next = repo_->NextSequence(ctx_, sued_);
  ASSERT_FALSE(next);
  EXPECT_TRUE(apperr::HasCode(next.error(), "internal.error")) << next.error().Message();

  // No number lies above the largest one.
  const tenant::ID west = tenant::MustParse("west");
  PutRaw(west, "vm-9223372036854775807", "{}");
  // The scan finds the largest 64-bit number, and the call fails before adding 1 to it, which
  // would overflow.
  next = repo_->NextSequence(ctx_, west);
  ASSERT_FALSE(next);
  EXPECT_TRUE(apperr::HasCode(next.error(), "internal.error")) << next.error().Message();
}

TEST_F(ConsumablesStoreTest, ListAndNumberingReadEveryPage) {
  // More than one page of 200: with the reservation there are 206 documents, so a reader that
  // stopped after the first page would miss some.
  constexpr int kItems = 205;
  for (int n = 1; n <= kItems; ++n) {
    ASSERT_TRUE(repo_->Save(
        ctx_, nord_, Consumable{.id = "vm-" + std::to_string(n), .name = std::to_string(n)}));
  }
  // Puts the reservation behind the items: vm-4 already exists, so the 3 is not taken as it stands
  // and all pages are scanned. The highest number is 205 and the next one 206.
  PutRaw(nord_, std::string(kReservationID), R"({"record":"sequence","reserved":3})");
  auto listed = repo_->List(ctx_, nord_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), static_cast<std::size_t>(kItems));
  // In plain text order of the ids vm-99 would come last, so this also pins the order in which the
  // store lists them.
  EXPECT_EQ(listed->back().id, "vm-205");
  EXPECT_EQ(Next(nord_), kItems + 1);
}

TEST_F(ConsumablesStoreTest, ConcurrentCreationsGetDistinctNumbers) {
  constexpr int kThreads = 6;
  constexpr int kEach = 4;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::string> failures;
  sync::Mutex mu;
  {
    // Declared in a scope of its own: its end joins every thread, so ids and failures are complete
    // and free of further writers when they are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto made = service_->Create(ctx_, nord_, Input{.name = "item"});
          // Taken only after the create has returned, so the creates overlap and just the
          // bookkeeping is serialized.
          sync::MutexLock lock(mu);
          if (made) {
            ids[t].push_back(made->id);
          } else {
            failures.push_back(made.error().Message());
          }
        }
      });
    }
  }
  // The message is built only when the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.front();
  std::set<std::string> distinct;
  for (const auto& per_thread : ids) distinct.insert(per_thread.begin(), per_thread.end());
  std::set<std::string> want;
  // Six threads with four creates each must take exactly vm-1 to vm-24. A number given twice would
  // leave the set short, and a skipped one would bring in a higher id.
  for (int n = 1; n <= kThreads * kEach; ++n) want.insert("vm-" + std::to_string(n));
  EXPECT_EQ(distinct, want);
  EXPECT_EQ(Stored(nord_, kReservationID),
            R"({"record":"sequence","reserved":)" + std::to_string(kThreads * kEach) + "}");
}

TEST_F(ConsumablesStoreTest, ReservationDocumentIsNeverAnItem) {
  const Consumable item = MustCreate("a");
  // Kept to compare at the end: neither the delete nor the refused saves may change the document.
  const std::string reservation = Stored(nord_, kReservationID);

  auto listed = repo_->List(ctx_, nord_);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(*listed, std::vector<Consumable>{item});

  auto got = repo_->Get(ctx_, nord_, kReservationID);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->has_value());

  auto deleted = repo_->Delete(ctx_, nord_, kReservationID);
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_FALSE(*deleted);

  // The reservation id, the empty id and one of spaces only are all refused before anything is
  // written.
  for (const char* id : {"sequence:vm", "", "  "}) {
    SCOPED_TRACE(id);
    auto saved = repo_->Save(ctx_, nord_, Consumable{.id = id, .name = "x"});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(apperr::HasCode(saved.error(), "validation.required"));
  }
  EXPECT_EQ(Stored(nord_, kReservationID), reservation);

  // Through the service the reservation is an unknown item.
  auto removed = service_->Remove(ctx_, nord_, "sequence:vm");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(apperr::HasCode(removed.error(), "resource.not_found"));
}

TEST_F(ConsumablesStoreTest, ItemsRoundTrip) {
  const Consumable full{
      .id = "vm-1",
      .name = "Mylar-Beutel",
      .supplier = {.name = "Pack AG", .phone = "+49 30 1", .email = "a@b.de", .website = "x.de"},
      .price_per_unit = 0.35,
      .per_order = 2.5,
      .notes = "Ö"};
  const Consumable bare{.id = "vm-2", .name = "Box"};
  for (const Consumable& item : {full, bare}) {
    SCOPED_TRACE(item.id);
    ASSERT_TRUE(repo_->Save(ctx_, nord_, item));
    auto got = repo_->Get(ctx_, nord_, item.id);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, item);
  }
  // The exact text matters because documents already stored have to stay readable; a missing price
  // is null and per_order carries its default 1.
  EXPECT_EQ(Stored(nord_, "vm-2"),
            R"({"id":"vm-2","name":"Box","supplier":{"name":"","phone":"","email":"",)"
            R"("website":""},"pricePerUnit":null,"perOrder":1,"notes":""})");

  // Saving replaces; unknown ids are absent, not faults.
  Consumable renamed = bare;
  renamed.name = "Karton";
  ASSERT_TRUE(repo_->Save(ctx_, nord_, renamed));
  EXPECT_EQ(repo_->Get(ctx_, nord_, "vm-2").value(), renamed);
  EXPECT_FALSE(repo_->Get(ctx_, nord_, "vm-9").value());
  // A blank id is answered without asking the store and looks to the caller just like an unknown
  // one.
  EXPECT_FALSE(repo_->Get(ctx_, nord_, " ").value());
  EXPECT_FALSE(repo_->Delete(ctx_, nord_, "vm-9").value());
  EXPECT_TRUE(repo_->Delete(ctx_, nord_, "vm-2").value());
  EXPECT_FALSE(repo_->Get(ctx_, nord_, "vm-2").value());

  // A number JSON cannot hold is never written.
  Consumable infinite = full;
  infinite.per_order = std::numeric_limits<double>::infinity();
  // Encoding fails before the store is called, so the vm-1 stored earlier remains whole, as the
  // last line checks.
  auto saved = repo_->Save(ctx_, nord_, infinite);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(apperr::HasCode(saved.error(), "internal.error"));
  EXPECT_EQ(repo_->Get(ctx_, nord_, "vm-1").value(), full);
}

TEST_F(ConsumablesStoreTest, UndecodableItemsAreInternalErrors) {
  MustCreate("a");
  PutRaw(nord_, "vm-2", R"({"id":"vm-2","pricePerUnit":"cheap"})");
  auto got = repo_->Get(ctx_, nord_, "vm-2");
  ASSERT_FALSE(got);
  EXPECT_TRUE(apperr::HasCode(got.error(), "internal.error")) << got.error().Message();
  // A single bad document fails the whole listing, although vm-1 decodes; the caller gets an error
  // rather than a list that silently lacks an item.
  auto listed = repo_->List(ctx_, nord_);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(apperr::HasCode(listed.error(), "internal.error")) << listed.error().Message();
}

TEST_F(ConsumablesStoreTest, EmptyTenantIsUnknown) {
  // A default-constructed ID is the empty tenant. It is refused ahead of the other checks, so the
  // valid item id used below plays no part.
  const tenant::ID none;
  const errs::Error errors[] = {
      repo_->Delete(ctx_, none, "vm-1").error(),
      repo_->Get(ctx_, none, "vm-1").error(),
      repo_->List(ctx_, none).error(),
      repo_->NextSequence(ctx_, none).error(),
      repo_->Save(ctx_, none, Consumable{.id = "vm-1", .name = "a"}).error(),
      service_->Create(ctx_, none, Input{.name = "a"}).error(),
  };
  for (const errs::Error& err : errors) {
    EXPECT_TRUE(apperr::HasCode(err, "tenant.unknown")) << err.Message();
    EXPECT_TRUE(errs::Is(err, store::kErrMissingTenant)) << err.Message();
  }
}

// What creates cost in store calls and document rows, counted beneath the
// repository: the collection's size must not show in the figures.
class CreateCostTest : public ConsumablesStoreTest {
 protected:
  struct Cost {
    std::int64_t calls = 0;
    std::int64_t rows = 0;
  };

  // n items of the tenant as the service would have written them (by a
  // few writers at once, to be quick), and the reservation its first
  // create leaves behind.
  void Fill(const tenant::ID& tenant, int n) {
    // Writer w takes every eighth number from 1 + w on: with n = 100 the first writes 1, 9, ... 97
    // and the last 8, 16, ... 96. No two writers share an id, so their writes do not conflict.
    constexpr int kWriters = 8;
    std::atomic<int> failures = 0;
    {
      std::vector<std::jthread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          for (int i = 1 + w; i <= n; i += kWriters) {
            const std::string id = "vm-" + std::to_string(i);
            auto body = EncodeItem(Consumable{.id = id, .name = "Beutel " + std::to_string(i)});
            // Expecting version 0 is what the repository does for a first reservation too: the
            // document must not exist yet, so filling a tenant twice shows up as failures.
            if (!body || !st_->Documents().Put(
                             ctx_, tenant, collection_,
                             store::PutRequest{
                                 .id = id, .payload = std::move(*body), .expected_version = 0})) {
              // Counted here and asserted after the join, since a fatal assertion inside a thread
              // would only leave that thread's function.
              ++failures;
            }
          }
        });
      }
    }
    ASSERT_EQ(failures.load(), 0);
    // This create finds no reservation and pays for the one scan of all n items. It leaves n + 1
    // reserved, so creates measured afterwards no longer scan; without it the cost would grow with
    // the collection.
    ASSERT_EQ(MustCreate("seed", tenant).id, "vm-" + std::to_string(n + 1));
  }

  // Runs creates creates of the tenant at once, each in a thread of its
  // own released together; answers what they cost together and the ids.
  Cost CreateAtOnce(const tenant::ID& tenant, int creates, std::vector<std::string>& ids) {
    // A counter of its own for every call, placed beneath a new repository, leaves the filling and
    // earlier measurements out of the figures.
    auto counted = store::storetest::Counting::Over(st_);
    Service service(std::make_unique<Repository>(*counted));
    std::latch start(creates);
    sync::Mutex mu;
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < creates; ++t) {
        threads.emplace_back([&, t] {
          // Nobody passes until all have arrived, so the latch has to be set to exactly the number
          // of threads started; with fewer threads they would wait forever.
          start.arrive_and_wait();
          auto made = service.Create(ctx_, tenant, Input{.name = "Karton " + std::to_string(t)});
          sync::MutexLock lock(mu);
          if (made) {
            ids.push_back(made->id);
          } else {
            ADD_FAILURE() << made.error().Message();
          }
        });
      }
    }
    // Read after the scope above has joined the threads, so the figures cover every create in
    // full.
    return Cost{.calls = counted->calls(), .rows = counted->rows()};
  }
};

TEST_F(CreateCostTest, ACreateCostsTheSameAt100AsAt10000Items) {
  const tenant::ID small = tenant::MustParse("klein");
  const tenant::ID large = tenant::MustParse("gross");
  ASSERT_NO_FATAL_FAILURE(Fill(small, 100));
  ASSERT_NO_FATAL_FAILURE(Fill(large, 10000));

  std::vector<std::string> ids;
  const Cost at_small = CreateAtOnce(small, 1, ids);
  const Cost at_large = CreateAtOnce(large, 1, ids);
  std::printf("one create: %lld calls, %lld rows at 100 items; %lld calls, %lld rows at 10000\n",
              static_cast<long long>(at_small.calls), static_cast<long long>(at_small.rows),
              static_cast<long long>(at_large.calls), static_cast<long long>(at_large.rows));
  EXPECT_EQ(at_large.calls, at_small.calls);
  EXPECT_EQ(at_large.rows, at_small.rows);
  // Each seed took the number after the filled items, 101 and 10001, so the measured creates get
  // 102 and 10002.
  EXPECT_EQ(ids, (std::vector<std::string>{"vm-102", "vm-10002"}));

  // Forty creates at once over the large collection each cost what one
  // alone does (none repeated its transaction) and take the next forty
  // numbers.
  constexpr int kCreates = 40;
  // CreateAtOnce appends, so the two ids from above would otherwise end up in the set compared
  // below.
  ids.clear();
  const Cost together = CreateAtOnce(large, kCreates, ids);
  std::printf("%d creates at once at 10000 items: %lld calls, %lld rows\n", kCreates,
              static_cast<long long>(together.calls), static_cast<long long>(together.rows));
  // A transaction that conflicted and ran again would read the reservation again and push the
  // total above forty times a single create. Equality thus shows that creates in one process queue
  // up instead of colliding.
  EXPECT_EQ(together.calls, kCreates * at_large.calls);
  EXPECT_EQ(together.rows, kCreates * at_large.rows);
  std::set<std::string> want;
  for (int n = 10003; n < 10003 + kCreates; ++n) want.insert("vm-" + std::to_string(n));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), want);
  auto listed = repo_->List(ctx_, large);
  ASSERT_TRUE(listed) << listed.error().Message();
  // 10000 filled items, the seed and the first measured create make 10002; the forty bring it to
  // 10042, and the reservation is not counted.
  EXPECT_EQ(listed->size(), static_cast<std::size_t>(10002 + kCreates));
}

TEST_F(ConsumablesStoreTest, AReservationOvertakenByAnotherProcessTakesTheNextNumber) {
  // The other process has a stack of its own, so nothing in this process
  // orders its reservations against ours: the database does.
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  Service other_service(std::make_unique<Repository>(*other->app));

  struct Case {
    const char* name;
    const tenant::ID tenant;
    int before;  // items created before the race
  };
  const Case cases[] = {
      {"the first reservation", tenant::MustParse("erste"), 0},
      {"a later reservation", tenant::MustParse("spaete"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.before; ++i) MustCreate("vorher", c.tenant);
    // Our reservation has read the reserved number; before it writes the
    // next one back, the other process creates an item and commits.
    std::string overtaking;
    int attempts = 0;
    auto hooked = store::storetest::Hooked::Over(
        st_,
        [&](std::string_view op, const tenant::ID&, std::string_view,
            std::string_view id) -> std::optional<errs::Error> {
          // Only the write of the reservation is of interest. The hook runs before that write and
          // always answers nothing, so no failure is injected and a conflict comes from the store
          // itself.
          if (op != "put" || id != kReservationID) return std::nullopt;
          // Acts on the first attempt only; overtaking the repeated one as well would cause
          // another conflict and a third attempt.
          if (++attempts == 1) {
            auto made = other_service.Create(ctx_, c.tenant, Input{.name = "Karton"});
            EXPECT_TRUE(made) << made.error().Message();
            if (made) overtaking = made->id;
          }
          return std::nullopt;
        });
    Service service(std::make_unique<Repository>(*hooked));
    auto mine = service.Create(ctx_, c.tenant, Input{.name = "Beutel"});
    ASSERT_TRUE(mine) << mine.error().Message();
    // With three items before, both sides start from the reserved 3. The other process commits
    // vm-4, our write expects a version that is gone, and the repeated run reads 4 and takes vm-5.
    // With none before, the numbers are 1 and 2.
    EXPECT_EQ(overtaking, "vm-" + std::to_string(c.before + 1));
    EXPECT_EQ(mine->id, "vm-" + std::to_string(c.before + 2));
    EXPECT_EQ(attempts, 2) << "the overtaken reservation was not repeated";
    EXPECT_EQ(Stored(c.tenant, kReservationID),
              R"({"record":"sequence","reserved":)" + std::to_string(c.before + 2) + "}");
    auto listed = repo_->List(ctx_, c.tenant);
    ASSERT_TRUE(listed) << listed.error().Message();
    EXPECT_EQ(listed->size(), static_cast<std::size_t>(c.before + 2));
  }
}

}  // namespace
}  // namespace kalvento::repository::consumables

namespace kalvento::repository::consumables {
namespace {

// The repository over a store that counts what reaches PostgreSQL and can
// hold the next listing's first page until released, so that a test knows
// a listing is running while other readers arrive.
class ListingTest : public ConsumablesStoreTest {
 protected:
  void SetUp() override {
    ConsumablesStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The counter lies beneath the hook, so it sees a held listing's first page only once the hook
    // lets it through.
    counted_ = store::storetest::Counting::Over(st_);
    hooked_ = store::storetest::Hooked::Over(
        counted_,
        [this](std::string_view op, const tenant::ID&, std::string_view collection,
               std::string_view) -> std::optional<errs::Error> {
          // The exchange stands last so that other calls do not use up the hold. It also clears
          // the flag, so one listing is held and those after it run freely.
          if (op == "list" && collection == "consumables" && hold_.exchange(false)) {
            entered_.count_down();
            release_.wait();
          }
          return std::nullopt;
        });
    auto repo = std::make_unique<Repository>(*hooked_);
    held_repo_ = repo.get();
    held_ = std::make_unique<Service>(std::move(repo));
  }

  // Blocks until readers callers hold the listing a List would join now;
  // gives up with a failure after ten seconds (readers that never join).
  void AwaitReaders(long readers) {
    // The deadline turns readers that never join into a failed test instead of an endless loop.
    // The caller goes on after the failure and still releases the held listing, without which its
    // threads could not be joined.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The key contains the number of writes ended so far, so it names the held listing only while
    // no item write ends on held_repo_.
    while (singleflight::internal::GroupProbe::Holders(held_repo_->listings(),
                                                       held_repo_->ListingKey(nord_)) < readers) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the readers did not join the running listing";
        return;
      }
      std::this_thread::yield();
    }
  }

  std::vector<Consumable> MustList(const ctx::Context& c) {
    auto all = held_->All(c, nord_);
    EXPECT_TRUE(all) << all.error().Message();
    return all ? *all : std::vector<Consumable>{};
  }
  std::vector<Consumable> MustList() { return MustList(ctx_); }

  std::shared_ptr<store::storetest::Counting> counted_;
  std::shared_ptr<store::storetest::Hooked> hooked_;
  // Set by a test to hold the next listing, once per test: the two latches below cannot be reset
  // for a second round.
  std::atomic<bool> hold_{false};
  std::latch entered_{1};
  std::latch release_{1};
  Repository* held_repo_ = nullptr;
  // Declared last and so destroyed first, before the wrapped stores its repository refers to.
  std::unique_ptr<Service> held_;
};

// Keeps the order of the items, so comparing two results checks their order as well.
std::vector<std::string> IDs(const std::vector<Consumable>& items) {
  std::vector<std::string> ids;
  for (const Consumable& c : items) ids.push_back(c.id);
  return ids;
}

TEST_F(ListingTest, ReadersArrivingDuringAListingShareItsReads) {
  for (int i = 0; i < 3; ++i) MustCreate("Beutel " + std::to_string(i));
  auto made = held_->Create(ctx_, nord_, Input{.name = "Karton"});
  ASSERT_TRUE(made) << made.error().Message();
  // What one listing alone costs.
  std::int64_t calls = counted_->calls();
  std::int64_t rows = counted_->rows();
  const std::vector<Consumable> alone = MustList();
  const std::int64_t one_calls = counted_->calls() - calls;
  const std::int64_t one_rows = counted_->rows() - rows;
  ASSERT_EQ(alone.size(), 4u);

  constexpr int kReaders = 8;
  calls = counted_->calls();
  rows = counted_->rows();
  hold_ = true;
  std::vector<std::vector<Consumable>> seen(kReaders);
  {
    std::vector<std::jthread> readers;
    // The first reader starts alone, and the wait below returns once its listing is at the first
    // page. Only then do the other seven start, so they find a running listing to join.
    readers.emplace_back([&] { seen[0] = MustList(); });
    entered_.wait();
    for (int r = 1; r < kReaders; ++r) readers.emplace_back([&, r] { seen[r] = MustList(); });
    AwaitReaders(kReaders);
    // Not before all eight hold the listing: once it has ended nothing is kept, and a reader
    // arriving late would start a second one and spoil the count.
    release_.count_down();
  }
  // Eight readers cost exactly what one did, in calls and in rows.
  EXPECT_EQ(counted_->calls() - calls, one_calls);
  EXPECT_EQ(counted_->rows() - rows, one_rows);
  for (const auto& items : seen) EXPECT_EQ(IDs(items), IDs(alone));
}

TEST_F(ListingTest, AReadAfterACommittedCreateNeverJoinsAnOlderListing) {
  MustCreate("Beutel");  // the reservation exists: a create lists nothing
  hold_ = true;
  std::vector<Consumable> early;
  std::jthread first([&] { early = MustList(); });
  entered_.wait();
  // The listing has begun and read nothing yet; a create commits.
  auto made = held_->Create(ctx_, nord_, Input{.name = "Karton"});
  ASSERT_TRUE(made) << made.error().Message();
  // A reader from now on lists anew, while the older listing still waits
  // (one that joined it would wait until its deadline).
  auto [bounded, cancel] = ctx::WithTimeout(ctx_, std::chrono::seconds(10));
  // The hold was used up by the first listing, so this one runs straight through under its new
  // key.
  const std::vector<Consumable> late = MustList(bounded);
  cancel();
  // Released only now, so the late reader's result cannot have come from the older listing.
  release_.count_down();
  first.join();
  ASSERT_EQ(IDs(late), (std::vector<std::string>{"vm-1", "vm-2"}));
  EXPECT_EQ(late[1].name, "Karton");
  // The older listing read after the commit: whole items, the new one once.
  EXPECT_EQ(IDs(early), (std::vector<std::string>{"vm-1", "vm-2"}));
}

}  // namespace
}  // namespace kalvento::repository::consumables
