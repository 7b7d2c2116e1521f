#include "internal/domain/inventory/catalog_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::inventory {
namespace {

using std::chrono::seconds;

const clock::Instant kFetched = clock::Instant(std::chrono::hours(24 * 20000));

// The persisted snapshot of each pharmacy, counting its calls.
class MemorySnapshots : public CatalogSnapshotStore {
 public:
  errs::Result<void> DeleteCatalogSnapshot(const ctx::Context&, const tenant::ID& t) override {
    sync::MutexLock lock(mu);
    ++deletes;
    stored.erase(t.String());
    return {};
  }
  errs::Result<std::optional<CatalogSnapshot>> LoadCatalogSnapshot(const ctx::Context&,
                                                                   const tenant::ID& t) override {
    sync::MutexLock lock(mu);
    ++loads;
    auto it = stored.find(t.String());
    if (it == stored.end()) return std::optional<CatalogSnapshot>();
    return std::optional<CatalogSnapshot>(it->second);
  }
  errs::Result<void> ReplaceCatalogSnapshot(const ctx::Context&, const tenant::ID& t,
                                            std::span<const CatalogProduct> products,
                                            clock::Instant at) override {
    sync::MutexLock lock(mu);
    ++replaces;
    stored[t.String()] = CatalogSnapshot{{products.begin(), products.end()}, at};
    return {};
  }

  sync::Mutex mu;
  std::map<std::string, CatalogSnapshot> stored KV_GUARDED_BY(mu);
  int deletes KV_GUARDED_BY(mu) = 0, loads = 0, replaces = 0;
};

std::vector<CatalogProduct> OneProduct(std::string id) {
  CatalogProduct p;
  p.id = std::move(id);
  p.name = "Amnesia Haze";
  return {p};
}

std::shared_ptr<const Catalog> CatalogOf(std::string id) {
  return std::make_shared<const Catalog>(NewCatalog(OneProduct(std::move(id))).value());
}

// A loader that blocks until released and counts its calls.
struct GatedLoader {
  std::atomic<int> calls{0};
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  CatalogLoader Fn(std::shared_ptr<const Catalog> answer) {
    return [this, answer](const ctx::Context&,
                          const tenant::ID&) -> errs::Result<std::shared_ptr<const Catalog>> {
      if (calls.fetch_add(1) == 0) started.set_value();
      released.wait();
      return answer;
    };
  }
};

struct CacheFixture : ::testing::Test {
  std::shared_ptr<MemorySnapshots> snapshots = std::make_shared<MemorySnapshots>();
  CatalogCache cache{[] { return kFetched; }, seconds(0), snapshots};
  tenant::ID t = tenant::MustParse("apo-1");
  ctx::Context bg;
};

TEST_F(CacheFixture, ColdUntilRefreshedThenWarmAndPersisted) {
  EXPECT_EQ(cache.Window(), seconds(90));
  auto cold = cache.Read(bg, t);
  ASSERT_FALSE(cold);
  EXPECT_TRUE(apperr::HasCode(cold.error(), "data.snapshot_cold"));
  EXPECT_TRUE(cache.FetchTimes(bg, t).value().empty());
  EXPECT_TRUE(apperr::HasCode(cache.Read(bg, tenant::ID()).error(), "tenant.unknown"));

  Refreshed got = cache.Refresh(bg, t, [](const ctx::Context&, const tenant::ID&) {
    return errs::Result<std::shared_ptr<const Catalog>>(CatalogOf("p1"));
  });
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(cache.Read(bg, t).value(), got.catalog);
  EXPECT_EQ(cache.FetchTimes(bg, t).value(), std::vector<clock::Instant>{kFetched});
  EXPECT_EQ(snapshots->stored.at("apo-1").fetched_at, kFetched);
  EXPECT_EQ(snapshots->stored.at("apo-1").products, OneProduct("p1"));
}

TEST_F(CacheFixture, PersistedSnapshotWarmsAFreshCache) {
  snapshots->stored["apo-1"] = CatalogSnapshot{OneProduct("p9"), kFetched};
  auto first = cache.Read(bg, t);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ((*first)->Products(), OneProduct("p9"));
  EXPECT_EQ(cache.FetchTimes(bg, t).value(), std::vector<clock::Instant>{kFetched});
  EXPECT_EQ(cache.Read(bg, t).value(), *first);
  EXPECT_EQ(snapshots->loads, 1);

  // A snapshot without fetch instant counts as absent.
  const tenant::ID other = tenant::MustParse("apo-2");
  snapshots->stored["apo-2"] = CatalogSnapshot{OneProduct("p9"), clock::kZeroInstant};
  EXPECT_TRUE(apperr::HasCode(cache.Read(bg, other).error(), "data.snapshot_cold"));
  // One that cannot be built is an internal error.
  const tenant::ID broken = tenant::MustParse("apo-3");
  snapshots->stored["apo-3"] = CatalogSnapshot{OneProduct(" "), kFetched};
  EXPECT_TRUE(apperr::HasCode(cache.Read(bg, broken).error(), "internal.error"));
}

TEST_F(CacheFixture, ConcurrentRefreshesShareOneLoad) {
  GatedLoader gate;
  const auto answer = CatalogOf("p1");
  auto first =
      std::async(std::launch::async, [&] { return cache.Refresh(bg, t, gate.Fn(answer)); });
  gate.started.get_future().wait();

  // A waiter whose context ends leaves at once with its own error.
  auto [short_ctx, cancel] = ctx::WithCancel(bg);
  auto impatient = std::async(std::launch::async,
                              [&, c = short_ctx] { return cache.Refresh(c, t, gate.Fn(nullptr)); });
  std::promise<void> entered;
  auto second = std::async(std::launch::async, [&] {
    entered.set_value();
    return cache.Refresh(bg, t, gate.Fn(nullptr));
  });
  entered.get_future().wait();
  cancel();
  Refreshed gave_up = impatient.get();
  EXPECT_TRUE(errs::Is(gave_up.err, ctx::kCanceled));
  EXPECT_EQ(gave_up.catalog, nullptr);

  // The flight lands once the second caller waits for it; the impatient
  // one has left already.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cache.RefreshWaiters(t) < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_EQ(cache.RefreshWaiters(t), 1);
  gate.release.set_value();
  Refreshed a = first.get();
  Refreshed b = second.get();
  EXPECT_EQ(gate.calls.load(), 1);
  ASSERT_FALSE(a.err);
  ASSERT_FALSE(b.err);
  EXPECT_EQ(a.catalog, answer);
  EXPECT_EQ(b.catalog, answer);
  EXPECT_EQ(cache.Read(bg, t).value(), answer);
}

TEST_F(CacheFixture, FailedOrEmptyLoadKeepsThePreviousEntry) {
  ASSERT_FALSE(cache
                   .Refresh(bg, t,
                            [](const ctx::Context&, const tenant::ID&) {
                              return errs::Result<std::shared_ptr<const Catalog>>(CatalogOf("p1"));
                            })
                   .err);
  const errs::Error boom = errs::New("platform down");
  Refreshed failed = cache.Refresh(bg, t, [&](const ctx::Context&, const tenant::ID&) {
    return errs::Result<std::shared_ptr<const Catalog>>(errs::Fail(boom));
  });
  EXPECT_TRUE(errs::Is(failed.err, boom));
  Refreshed empty = cache.Refresh(bg, t, [](const ctx::Context&, const tenant::ID&) {
    return errs::Result<std::shared_ptr<const Catalog>>(nullptr);
  });
  EXPECT_TRUE(apperr::HasCode(empty.err, "inventory.catalog_unavailable"));
  EXPECT_EQ(cache.Read(bg, t).value()->Products(), OneProduct("p1"));
  EXPECT_TRUE(apperr::HasCode(cache.Refresh(bg, t, nullptr).err, "internal.error"));
}

TEST_F(CacheFixture, RefreshOverlappingAMutationIsDiscarded) {
  GatedLoader gate;
  auto refresh = std::async(std::launch::async,
                            [&] { return cache.Refresh(bg, t, gate.Fn(CatalogOf("p1"))); });
  gate.started.get_future().wait();
  ASSERT_TRUE(cache.Mutate(bg, t, [](const ctx::Context&) { return errs::Result<void>(); }));
  gate.release.set_value();
  Refreshed got = refresh.get();
  EXPECT_TRUE(errs::Is(got.err, kErrRefreshInvalidated));
  EXPECT_NE(got.catalog, nullptr);
  EXPECT_EQ(snapshots->replaces, 0);
  EXPECT_TRUE(apperr::HasCode(cache.Read(bg, t).error(), "data.snapshot_cold"));
}

TEST_F(CacheFixture, RefreshDuringAMutationIsColdWithoutLoading) {
  snapshots->stored["apo-1"] = CatalogSnapshot{OneProduct("p9"), kFetched};
  ASSERT_TRUE(cache.Read(bg, t));
  int loads = 0;
  const errs::Error refused = errs::New("platform refused");
  auto mutated = cache.Mutate(bg, t, [&](const ctx::Context&) -> errs::Result<void> {
    EXPECT_TRUE(apperr::HasCode(cache.Read(bg, t).error(), "data.snapshot_cold"));
    Refreshed during = cache.Refresh(bg, t, [&](const ctx::Context&, const tenant::ID&) {
      ++loads;
      return errs::Result<std::shared_ptr<const Catalog>>(CatalogOf("p1"));
    });
    EXPECT_TRUE(apperr::HasCode(during.err, "data.snapshot_cold"));
    return errs::Fail(refused);
  });
  // The callback's error comes back unchanged and the cache is empty all the
  // same, the persisted snapshot too.
  EXPECT_TRUE(errs::Is(mutated.error(), refused));
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(snapshots->stored.empty());
  EXPECT_TRUE(apperr::HasCode(cache.Read(bg, t).error(), "data.snapshot_cold"));
}

TEST_F(CacheFixture, MutationsOfOnePharmacyRunOneAfterAnother) {
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  auto body = [&](const ctx::Context&) -> errs::Result<void> {
    if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    inside.fetch_sub(1);
    return {};
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(cache.Mutate(bg, t, body)); });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlap.load(), 0);

  // A waiter whose context has ended leaves with its error.
  auto [done_ctx, cancel] = ctx::WithCancel(bg);
  cancel();
  EXPECT_TRUE(errs::Is(cache.Mutate(done_ctx, t, body).error(), ctx::kCanceled));
}

TEST_F(CacheFixture, InvalidateEmptiesTheCacheAndTheSnapshot) {
  ASSERT_FALSE(cache
                   .Refresh(bg, t,
                            [](const ctx::Context&, const tenant::ID&) {
                              return errs::Result<std::shared_ptr<const Catalog>>(CatalogOf("p1"));
                            })
                   .err);
  ASSERT_TRUE(cache.Invalidate(bg, t));
  EXPECT_TRUE(snapshots->stored.empty());
  EXPECT_TRUE(apperr::HasCode(cache.Read(bg, t).error(), "data.snapshot_cold"));
}

}  // namespace
}  // namespace kalvento::domain::inventory
