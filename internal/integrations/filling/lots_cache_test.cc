/*
 * Runs the lots cache over a layered test store, with fakes standing in for the dashboard
 * catalogue, the lot source and the clock. The fixture puts a forwarding store between the cache
 * and the real one, so a test can act right after a stored put, for instance by cancelling the
 * pass between two products. The fake lot source records its reads, and the tests judge a pass by
 * the order and number of those reads and by the lots found in the store afterwards. The account
 * follows a password the tests can change in the middle of a pass.
 */
#include "internal/integrations/filling/lots_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "internal/integrations/filling/filling_test_support.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/store/forwarding.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::filling::lots_cache_test {

namespace {

namespace inventory = domain::inventory;
namespace fc = repository::foreigncache;
using filling_testing::CodeOf;
using filling_testing::DashboardRow;
using filling_testing::FillingFakes;
using filling_testing::kNord;
using filling_testing::LotOf;
using filling_testing::Query;

// Calls the function after every put that reached the store beneath.
class AfterPuts final : public store::ForwardingStore {
 public:
  using Func = std::function<void(std::string_view id)>;
  static std::shared_ptr<AfterPuts> Over(std::shared_ptr<store::Store> inner,
                                         std::shared_ptr<Func> after) {
    // Bound before the call below, because that call moves inner away and the order in which
    // arguments are evaluated is not fixed.
    store::Store& ref = *inner;
    return std::shared_ptr<AfterPuts>(new AfterPuts(std::move(inner), ref, std::move(after)));
  }
  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return inner().Journal(); }

 private:
  class Docs final : public store::ForwardingDocuments {
   public:
    Docs(store::Documents& inner, std::shared_ptr<Func> after)
        : ForwardingDocuments(inner), after_(std::move(after)) {}
    errs::Result<store::Record> Put(const ctx::Context& c, const tenant::ID& tenant,
                                    const store::Collection& collection,
                                    const store::PutRequest& request) override {
      // The hook runs after the put beneath has succeeded, on the same thread and before the
      // caller gets its record. A context cancelled in the hook therefore leaves this put stored
      // and stops what comes next.
      auto put = ForwardingDocuments::Put(c, tenant, collection, request);
      if (put && *after_) (*after_)(request.id);
      return put;
    }

   private:
    // Shared with the fixture, which assigns a new function through the pointer after the store is
    // built. An empty function means no hook.
    std::shared_ptr<Func> after_;
  };

  // owned may be null, as it is for a transaction, so the store is passed separately by reference.
  // after is copied into both members and must not be moved into the first one.
  AfterPuts(std::shared_ptr<store::Store> owned, store::Store& inner, std::shared_ptr<Func> after)
      : ForwardingStore(std::move(owned), inner),
        after_(after),
        documents_(inner.Documents(), after) {}
  // The transaction belongs to the caller, so the wrapper owns nothing. It shares the hook, so
  // puts made inside a transaction are reported like those outside.
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override {
    return std::unique_ptr<store::Store>(new AfterPuts(nullptr, tx, after_));
  }

  std::shared_ptr<Func> after_;
  Docs documents_;
};

// Different fill characters give different keys: the fixture uses 'u' for the account and 'l' for
// the lot identities, and the tests must use the same letters to arrive at the same digests.
sourceid::Scope ScopeOf(char fill) {
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, fill));
}

// Pads to two digits, so 3 gives p03 and 10 gives p10. The min keeps the unsigned subtraction from
// wrapping for longer numbers: 100 gives p100.
std::string Id(int n) {
  std::string id = std::to_string(n);
  return "p" + std::string(2 - std::min<std::size_t>(2, id.size()), '0') + id;
}

class LotsCacheTest : public store::storetest::integration::testing::LayeredStoreTest,
                      protected FillingFakes {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or a fatal failure in the base set-up does not end this function by itself, and the
    // lines below need the store it prepares.
    if (IsSkipped() || HasFatalFailure()) return;
    after_puts_ = AfterPuts::Over(st_, after_put_);
    snapshots_ = std::make_shared<foreignsnapshots::ForeignSnapshotStore>(
        std::make_shared<fc::Repository>(fc::New(*after_puts_)));
    std::vector<domain::prescriptions::CatalogProduct> rows;
    for (int i = 1; i <= 10; ++i) rows.push_back(DashboardRow(Id(i)));
    list_.Set(rows);
    // Product p02 gets charge C-p02 and the amount 2000, so a row read back shows which product it
    // came from.
    for (int i = 1; i <= 10; ++i) lots_->Set(Id(i), {LotOf("C-" + Id(i), 1000 * i)});
    // Every lot read takes a second, so each product gets its own time.
    lots_->BeforeAnswer([this](std::string_view) { clock_.Advance(std::chrono::seconds(1)); });
    cache_ = Cache(snapshots_);
  }

  // Each call builds a separate cache with its own resume point, while caches given the same
  // snapshots share the stored lots. A null store is allowed.
  std::shared_ptr<CachedFilling> Cache(
      std::shared_ptr<const foreignsnapshots::ForeignSnapshotStore> snapshots) {
    return std::make_shared<CachedFilling>(CachedFillingOptions{
        .source = Live(),
        .identity = [this](const ctx::Context&,
                           const tenant::ID&) -> errs::Result<sourceid::Digest> {
          // The identity is computed from the password at the time of the call, so a change during
          // a pass is seen at the next check. The lock is needed because passes also run on other
          // threads.
          sync::MutexLock lock(password_mu_);
          return ScopeOf('u').Sum("dashboard-ui", "dash.example", "a@example.org", password_);
        },
        .scope = ScopeOf('l'),
        .snapshots = std::move(snapshots),
        .now = clock_.Func(),
    });
  }
  void SetPassword(std::string password) {
    sync::MutexLock lock(password_mu_);
    password_ = std::move(password);
  }
  // Has to digest the same parts in the same order as the identity function above, or the cursor
  // and lots would be looked up under another account.
  sourceid::Digest Account() {
    sync::MutexLock lock(password_mu_);
    return ScopeOf('u').Sum("dashboard-ui", "dash.example", "a@example.org", password_);
  }
  // Returns the product ids read since the log was last cleared, and clears it. The id is what
  // follows the first colon of a recorded key. A test that skips a call gets the reads of several
  // passes together.
  std::vector<std::string> ReadOrder() {
    std::vector<std::string> ids;
    for (const std::string& key : lots_->Reads()) ids.push_back(key.substr(key.find(':') + 1));
    lots_->ClearReads();
    return ids;
  }
  // Looks under the account of the current password, so after SetPassword it no longer finds lots
  // stored before.
  errs::Result<std::vector<inventory::Batch>> Stored(const std::string& id) {
    return cache_->Batches(ctx_, kNord, Query(id));
  }

  std::shared_ptr<AfterPuts::Func> after_put_ = std::make_shared<AfterPuts::Func>();
  // Declared ahead of snapshots_ and cache_ and so destroyed after them, since the repository
  // inside snapshots_ is built from a reference to this store.
  std::shared_ptr<AfterPuts> after_puts_;
  std::shared_ptr<foreignsnapshots::ForeignSnapshotStore> snapshots_;
  std::shared_ptr<CachedFilling> cache_;
  sync::Mutex password_mu_;
  std::string password_ KV_GUARDED_BY(password_mu_) = "pw-1";
};

TEST_F(LotsCacheTest, ReadsAnswerStoredLotsOnlyAndNeverThePartner) {
  EXPECT_EQ(CodeOf(Stored("p01")), "data.snapshot_cold");
  ASSERT_TRUE(cache_->Refresh(ctx_, kNord));
  lots_->ClearReads();
  auto rows = Stored("p02");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().charge, "C-p02");
  EXPECT_EQ(rows->front().initial_grams.value(), 2000);
  EXPECT_EQ(rows->front().slug, "slug-p02");

  // The product stays in the catalogue with no lots, so the second pass stores an empty list over
  // the earlier row.
  lots_->Set("p03", {});
  ASSERT_TRUE(cache_->Refresh(ctx_, kNord));
  auto empty = Stored("p03");
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->empty()) << "no lots is an answer, not a cold cache";
  // Drops the reads of the second pass, so that the log checked after the loop covers just the
  // queries below.
  lots_->ClearReads();

  struct Case {
    std::string name;
    inventory::BatchQuery query;
    std::string code;
  };
  // The fixture's p01 is a flower. Asking for it as an extract is a well-formed query without a
  // match, while two kinds fail the query check before the catalogue matters.
  const Case cases[] = {
      {"two kinds", Query("p01", {inventory::Kind::kFlower, inventory::Kind::kExtract}),
       "request.invalid_parameter"},
      {"other kind", Query("p01", {inventory::Kind::kExtract}), "resource.not_found"},
      {"unknown product", Query("p77"), "resource.not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(cache_->Batches(ctx_, kNord, c.query)), c.code);
  }
  EXPECT_TRUE(lots_->Reads().empty());
  EXPECT_EQ(cache_->LocalFilling(), cache_);
  // Without a store a read is merely cold, but a pass reports a failure, since it could keep
  // nothing of what it reads.
  EXPECT_EQ(CodeOf(Cache(nullptr)->Batches(ctx_, kNord, Query("p01"))), "data.snapshot_cold");
  EXPECT_EQ(CodeOf(Cache(nullptr)->Refresh(ctx_, kNord)), "internal.unavailable");
}

TEST_F(LotsCacheTest, AnInterruptedPassResumesAtTheProductItHadNotFinished) {
  auto [pass, cancel] = ctx::WithCancel(ctx_);
  // Counts stored products. Cancelling at the third put lets p03 finish and stops the pass before
  // p04 is read, which makes p04 the resume point.
  int puts = 0;
  *after_put_ = [&puts, cancel = cancel](std::string_view) {
    if (++puts == 3) cancel();
  };
  auto cut = cache_->Refresh(pass, kNord);
  *after_put_ = nullptr;
  ASSERT_FALSE(cut);
  EXPECT_TRUE(errs::Is(cut.error(), ctx::kCanceled));
  EXPECT_EQ(ReadOrder(), (std::vector<std::string>{"p01", "p02", "p03"}));
  // The cursor is a stock key, kind and product id joined by a colon, and not the bare id.
  EXPECT_EQ(cache_->Cursor(kNord, Account()), "flower:p04");

  // A new product, never fetched, is ordered first; the pass still starts
  // at the product the last one had not finished.
  std::vector<domain::prescriptions::CatalogProduct> rows{DashboardRow("p00")};
  for (int i = 1; i <= 10; ++i) rows.push_back(DashboardRow(Id(i)));
  list_.Set(rows);
  ASSERT_TRUE(cache_->Refresh(ctx_, kNord));
  // Stalest first, the order is p00 and p04 to p10, none of them fetched yet, then p01, p02 and
  // p03. Starting that list at p04 and wrapping round puts p00 last, although it sorts first.
  EXPECT_EQ(ReadOrder(), (std::vector<std::string>{"p04", "p05", "p06", "p07", "p08", "p09", "p10",
                                                   "p01", "p02", "p03", "p00"}));
  EXPECT_EQ(cache_->Cursor(kNord, Account()), std::nullopt);

  // A finished pass starts the next one at the stalest product.
  rows.push_back(DashboardRow("p99"));
  list_.Set(rows);
  ASSERT_TRUE(cache_->Refresh(ctx_, kNord));
  // The previous pass began at p04 and each read moved the clock by a second, so p04 has the
  // oldest fetch time and p05 the next. Only p99, which has none, comes before them.
  const std::vector<std::string> order = ReadOrder();
  EXPECT_EQ(order.front(), "p99");
  EXPECT_EQ(std::vector<std::string>(order.begin() + 1, order.begin() + 3),
            (std::vector<std::string>{"p04", "p05"}));
}

TEST_F(LotsCacheTest, AFailedLotReadKeepsItsOldLotsAndIsReportedAtTheEnd) {
  ASSERT_TRUE(cache_->Refresh(ctx_, kNord));
  lots_->Set("p02", {LotOf("NEW", 1)});
  lots_->Set("p03", {LotOf("NEW", 1)});
  lots_->Fail("p02", apperr::New("partner.upstream"));
  auto pass = cache_->Refresh(ctx_, kNord);
  ASSERT_FALSE(pass);
  EXPECT_EQ(CodeOf(pass.error()), "partner.upstream");
  // Ten reads from each of the two passes, as the log was not cleared between them. The failure at
  // p02 did not stop the products after it.
  EXPECT_EQ(ReadOrder().size(), 20u);
  EXPECT_EQ(Stored("p02")->front().charge, "C-p02");
  EXPECT_EQ(Stored("p03")->front().charge, "NEW");
}

TEST_F(LotsCacheTest, ChangedCredentialsEndThePassAndStoreNothingMore) {
  ASSERT_TRUE(cache_->Refresh(ctx_, kNord));
  lots_->Set("p03", {LotOf("NEW", 1)});
  lots_->Set("p04", {LotOf("NEW", 1)});
  lots_->Fail("p02", apperr::New("partner.upstream"));
  // Replaces the fixture's hook, so it has to advance the clock itself. The password changes after
  // p04 is requested and before its answer is delivered, so the answer arrives under another
  // account.
  lots_->BeforeAnswer([this](std::string_view id) {
    clock_.Advance(std::chrono::seconds(1));
    if (id == "p04") SetPassword("pw-2");
  });
  // Taken before the pass, because Account() gives the new digest once the password has changed.
  const sourceid::Digest old_account = Account();
  auto pass = cache_->Refresh(ctx_, kNord);
  ASSERT_FALSE(pass);
  EXPECT_EQ(CodeOf(pass.error()), "order.source_mismatch");
  // p02 failed earlier in the same pass, yet the mismatch is returned alone and not joined with
  // that failure.
  EXPECT_FALSE(apperr::HasCode(pass.error(), "partner.upstream"));
  // Ten reads from the first pass and four from the second: p01, p02, p03 and p04.
  EXPECT_EQ(ReadOrder().size(), 14u) << "the pass ends at the product read under the change";

  // Under the new account every product reads as never fetched; the old
  // account's lots stay as they were, the one read during the change
  // unchanged.
  EXPECT_EQ(CodeOf(Stored("p03")), "data.snapshot_cold");
  // Reads the store directly by digest, since the cache now looks under the new account. p03 was
  // stored before the change and holds the new lot; p04 was read during it and keeps the old one.
  auto old_p03 = ReadFillingLots(
      ctx_, snapshots_.get(), kNord,
      FillingLotIdentity(ScopeOf('l'), old_account, inventory::Kind::kFlower, "p03"));
  ASSERT_TRUE(old_p03) << old_p03.error().Message();
  EXPECT_EQ((*old_p03->rows)[0].value.charge, "NEW");
  auto old_p04 = ReadFillingLots(
      ctx_, snapshots_.get(), kNord,
      FillingLotIdentity(ScopeOf('l'), old_account, inventory::Kind::kFlower, "p04"));
  ASSERT_TRUE(old_p04) << old_p04.error().Message();
  EXPECT_EQ((*old_p04->rows)[0].value.charge, "C-p04");
}

TEST_F(LotsCacheTest, ConcurrentRefreshesOfOnePharmacyMakeOnePass) {
  std::latch reading(1);
  std::latch release(1);
  std::atomic<bool> first{true};
  lots_->BeforeAnswer([&](std::string_view) {
    // Only the first read blocks. It holds the leader inside its pass until the second caller has
    // joined.
    if (first.exchange(false)) {
      reading.count_down();
      release.wait();
    }
  });
  errs::Result<void> leader;
  errs::Result<void> joiner;
  {
    std::jthread a([&] { leader = cache_->Refresh(ctx_, kNord); });
    reading.wait();
    EXPECT_TRUE(cache_->RefreshRunning(kNord));
    std::jthread b([&] { joiner = cache_->Refresh(ctx_, kNord); });
    // Waits until both callers hold the flight. Released sooner, the pass could end before the
    // second caller arrives, which would then run its own pass and make twenty reads.
    while (singleflight::internal::GroupProbe::Holders(cache_->flight(), kNord) < 2) {
      std::this_thread::yield();
    }
    release.count_down();
  }
  // Both threads were joined at the end of the block above, so the results can be read without a
  // lock.
  EXPECT_TRUE(leader) << leader.error().Message();
  EXPECT_TRUE(joiner) << joiner.error().Message();
  EXPECT_EQ(ReadOrder().size(), 10u);
  EXPECT_FALSE(cache_->RefreshRunning(kNord));
}

TEST_F(LotsCacheTest, TheStageRefreshesTheCacheInFrontOfTheLiveSource) {
  // A slot as the wiring fills it: the source and what its object is.
  struct Slot {
    std::shared_ptr<inventory::FillingSource> filling{};
    DashboardFilling* live = nullptr;
    const SetupFilling* setup = nullptr;
    // Passes the slot's own members by reference, so the tests below see how the call rewrites
    // them.
    PlacedCache Put(CachedFillingOptions options) {
      return PutCachedFilling(filling, live, setup, std::move(options));
    }
  };
  std::shared_ptr<DashboardFilling> dashboard = Live();
  // A live source that nobody named as one gets no cache.
  Slot unnamed{.filling = dashboard};
  EXPECT_EQ(unnamed.Put(cache_->options()).cache, nullptr);
  EXPECT_EQ(unnamed.filling, dashboard);

  Slot record{.filling = dashboard, .live = dashboard.get()};
  // No source is given here, as the cache takes the slot's live source.
  const PlacedCache bare = record.Put(CachedFillingOptions{.identity = cache_->options().identity,
                                                           .scope = ScopeOf('l'),
                                                           .snapshots = snapshots_,
                                                           .now = clock_.Func()});
  ASSERT_NE(bare.cache, nullptr);
  EXPECT_EQ(record.filling, bare.cache);
  EXPECT_EQ(record.live, nullptr);
  EXPECT_EQ(bare.setup, nullptr);
  // The first call set live to null, so a second one finds no live source and stacks no cache on
  // the cache.
  EXPECT_EQ(record.Put({}).cache, nullptr) << "a cache is no live source";
  ASSERT_TRUE(FillingLotsStage(bare)(ctx_, kNord));
  EXPECT_EQ(ReadOrder().size(), 10u);
  // Stored asks the fixture's cache, not the placed one. It finds the lots because both use the
  // same store, scope and account.
  EXPECT_TRUE(Stored("p01"));

  // Behind the set-up switch the cache takes the live side's place.
  auto live = Live();
  // The empty configuration does not force the simulated mode, so the switch picks its live side.
  // The demo side is null, and picking it would fail.
  auto both = std::make_shared<SetupFilling>(
      [](const ctx::Context&, const tenant::ID&) -> errs::Result<shop::Config> {
        return shop::Config{};
      },
      live, live.get(), nullptr);
  Slot setup{.filling = both, .live = live.get(), .setup = both.get()};
  const PlacedCache switched = setup.Put(cache_->options());
  ASSERT_NE(switched.cache, nullptr);
  EXPECT_EQ(switched.setup, setup.filling);
  EXPECT_EQ(setup.setup, switched.setup.get());
  EXPECT_EQ(setup.live, nullptr);
  EXPECT_EQ(switched.setup->live(), switched.cache);
  ASSERT_TRUE(FillingLotsStage(switched)(ctx_, kNord));
  // Ten again, since the earlier call to ReadOrder emptied the log.
  EXPECT_EQ(ReadOrder().size(), 10u);
  // Only the cache the stage names is refreshed: not one it was not given,
  // even where it serves the pharmacy behind the switch.
  EXPECT_TRUE(FillingLotsStage({.cache = nullptr, .setup = switched.setup})(ctx_, kNord));
  EXPECT_TRUE(FillingLotsStage({})(ctx_, kNord)) << "no cache: nothing to refresh";
  EXPECT_TRUE(ReadOrder().empty());
}

}  // namespace
}  // namespace kalvento::integrations::filling::lots_cache_test
