#include "internal/platform/singleflight/singleflight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/singleflight/singleflight_test_support.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::singleflight {
namespace {

struct ListKey {
  std::string tenant;
  std::string status;
  bool operator==(const ListKey&) const = default;
};

}  // namespace
}  // namespace kalvento::singleflight

template <>
struct std::hash<kalvento::singleflight::ListKey> {
  std::size_t operator()(const kalvento::singleflight::ListKey& k) const noexcept {
    return std::hash<std::string>()(k.tenant) ^ (std::hash<std::string>()(k.status) << 1);
  }
};

namespace kalvento::singleflight {
namespace {

// Blocks until `waiters` callers besides the leader wait on key's call.
template <class K, class V>
void AwaitWaiters(const Group<K, V>& group, const K& key, long waiters) {
  while (internal::GroupProbe::Holders(group, key) < waiters + 1) std::this_thread::yield();
}

// Work that announces it has started and then holds until released.
struct HeldWork {
  std::latch started{1};
  std::latch release{1};
  std::atomic<int> runs{0};

  template <class V>
  std::function<errs::Result<V>(const ctx::Context&)> Returning(errs::Result<V> outcome) {
    return [this, outcome](const ctx::Context&) {
      ++runs;
      started.count_down();
      release.wait();
      return outcome;
    };
  }
};

template <class V>
errs::Result<V> MustNotRun(const ctx::Context&) {
  ADD_FAILURE() << "a waiter ran the work itself";
  return errs::Fail(errs::New("unexpected run"));
}

TEST(GroupTest, OverlappingCallsShareOneRunAndItsOutcome) {
  const errs::Error boom = errs::New("shop: upstream unavailable");
  struct Case {
    const char* name;
    errs::Result<int> outcome;
  };
  const Case cases[] = {
      {"value", 42},
      {"fault", errs::Fail(boom)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Group<std::string, int> group;
    HeldWork work;
    EXPECT_FALSE(group.InFlight("k"));

    auto leader = std::async(std::launch::async, [&] {
      return group.Do(ctx::Background(), "k", work.Returning(c.outcome));
    });
    work.started.wait();
    EXPECT_TRUE(group.InFlight("k"));
    EXPECT_FALSE(group.InFlight("other"));

    std::vector<std::future<errs::Result<int>>> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.push_back(std::async(
          std::launch::async, [&] { return group.Do(ctx::Background(), "k", MustNotRun<int>); }));
    }
    AwaitWaiters(group, std::string("k"), 2);
    work.release.count_down();

    std::vector<errs::Result<int>> results{leader.get()};
    for (auto& w : waiters) results.push_back(w.get());
    EXPECT_EQ(work.runs, 1);
    for (const auto& r : results) {
      ASSERT_EQ(r.has_value(), c.outcome.has_value());
      if (r) {
        EXPECT_EQ(*r, *c.outcome);
      } else {
        EXPECT_EQ(r.error(), boom);
      }
    }
    EXPECT_FALSE(group.InFlight("k"));
  }
}

TEST(GroupTest, WorkRunsAgainOnceThePreviousRunEnded) {
  Group<bool, void> group;
  int runs = 0;
  auto work = [&](const ctx::Context&) -> errs::Result<void> {
    ++runs;
    return {};
  };
  EXPECT_TRUE(group.Do(ctx::Background(), true, work));
  EXPECT_TRUE(group.Do(ctx::Background(), true, work));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(group.InFlight(true));
}

TEST(GroupTest, DistinctKeysRunIndependently) {
  // Should a distinct key wrongly wait for the held run, the timeout turns
  // the hang into a failure.
  auto [bounded, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(30));
  {
    Group<bool, void> group;
    HeldWork work;
    auto leader = std::async(std::launch::async, [&] {
      return group.Do(ctx::Background(), true, work.Returning(errs::Result<void>()));
    });
    work.started.wait();
    int runs = 0;
    auto result = group.Do(bounded, false, [&](const ctx::Context&) -> errs::Result<void> {
      ++runs;
      return {};
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(group.InFlight(true));
    EXPECT_FALSE(group.InFlight(false));
    work.release.count_down();
    EXPECT_TRUE(leader.get());
  }
  {
    Group<ListKey, std::vector<std::string>> group;
    HeldWork work;
    const ListKey open{"apotheke-1", "open"};
    auto leader = std::async(std::launch::async, [&] {
      return group.Do(ctx::Background(), open,
                      work.Returning(errs::Result<std::vector<std::string>>({"a"})));
    });
    work.started.wait();
    auto result = group.Do(bounded, ListKey{"apotheke-1", "shipped"},
                           [](const ctx::Context&) -> errs::Result<std::vector<std::string>> {
                             return std::vector<std::string>{"b"};
                           });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::vector<std::string>{"b"});
    EXPECT_TRUE(group.InFlight(open));
    EXPECT_FALSE(group.InFlight(ListKey{"apotheke-2", "open"}));
    work.release.count_down();
    EXPECT_EQ(*leader.get(), std::vector<std::string>{"a"});
  }
  cancel();
}

TEST(GroupTest, CancelledWaiterLeavesAtOnceAndOthersGetTheResult) {
  Group<std::string, int> group;
  HeldWork work;
  auto leader = std::async(std::launch::async, [&] {
    return group.Do(ctx::Background(), "k", work.Returning(errs::Result<int>(7)));
  });
  work.started.wait();

  auto [waiter_ctx, cancel_waiter] = ctx::WithCancel(ctx::Background());
  auto impatient = std::async(std::launch::async,
                              [&, c = waiter_ctx] { return group.Do(c, "k", MustNotRun<int>); });
  auto patient = std::async(std::launch::async,
                            [&] { return group.Do(ctx::Background(), "k", MustNotRun<int>); });
  AwaitWaiters(group, std::string("k"), 2);

  cancel_waiter();
  // The work is still held, so this returns only because the waiter left.
  auto left = impatient.get();
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error(), ctx::kCanceled);
  EXPECT_TRUE(group.InFlight("k"));

  work.release.count_down();
  EXPECT_EQ(*leader.get(), 7);
  EXPECT_EQ(*patient.get(), 7);
  EXPECT_EQ(work.runs, 1);
}

TEST(GroupTest, LeaderCancellationReachesLiveWaiters) {
  Group<std::string, int> group;
  std::latch started{1};
  auto [leader_ctx, cancel_leader] = ctx::WithCancel(ctx::Background());
  auto leader = std::async(std::launch::async, [&, c = leader_ctx] {
    return group.Do(c, "k", [&](const ctx::Context& work_ctx) -> errs::Result<int> {
      started.count_down();
      work_ctx.Wait();
      return errs::Fail(work_ctx.Err());
    });
  });
  started.wait();
  auto waiter = std::async(std::launch::async,
                           [&] { return group.Do(ctx::Background(), "k", MustNotRun<int>); });
  AwaitWaiters(group, std::string("k"), 1);

  cancel_leader();
  for (auto* f : {&leader, &waiter}) {
    auto r = f->get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ctx::kCanceled);
  }
}

TEST(GroupTest, ThrowingWorkFaultsEveryWaiterAndRethrowsToTheLeader) {
  Group<std::string, void> group;
  std::latch started{1};
  std::latch release{1};
  auto leader = std::async(std::launch::async, [&] {
    return group.Do(ctx::Background(), "k", [&](const ctx::Context&) -> errs::Result<void> {
      started.count_down();
      release.wait();
      throw errs::Panic("refresh exploded");
    });
  });
  started.wait();
  auto waiter = std::async(std::launch::async,
                           [&] { return group.Do(ctx::Background(), "k", MustNotRun<void>); });
  AwaitWaiters(group, std::string("k"), 1);
  release.count_down();

  EXPECT_THROW(leader.get(), errs::Panic);
  auto r = waiter.get();
  ASSERT_FALSE(r);
  auto panic = errs::As<errs::PanicError>(r.error());
  ASSERT_NE(panic, nullptr);
  EXPECT_EQ(panic->panic_message(), "refresh exploded");
  EXPECT_EQ(r.error().Message(), "panic: refresh exploded");

  // The aborted run is gone: the key is free for a fresh one.
  EXPECT_FALSE(group.InFlight("k"));
  EXPECT_TRUE(group.Do(ctx::Background(), "k",
                       [](const ctx::Context&) -> errs::Result<void> { return {}; }));
}

}  // namespace
}  // namespace kalvento::singleflight
