#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/store/lease/leases.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/store/storetest/integration/stack.h"

namespace kalvento::store::storetest::integration {
namespace {

using namespace std::chrono_literals;

constexpr auto kTTL = 2min;
constexpr auto kPatience = 10s;
const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kSued = tenant::MustParse("sued");

// Two processes' views of one database: each its own pool and layers on the
// same schema, lease records kept through its housekeeping view, one clock
// that the test moves.
class LeaseAcrossStoresTest : public postgres::testing::StoreTest {
 protected:
  struct Handle {
    Stack stack;
    std::shared_ptr<lease::StoreRecords> records;
  };

  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (Handle* h : {&a_, &b_}) {
      auto stack = OpenStack(ctx_, URL(), cipher_);
      ASSERT_TRUE(stack) << stack.error().Message();
      h->stack = *stack;
      h->records = lease::NewStoreRecords(*h->stack.housekeeping);
    }
  }

  void TearDown() override {
    for (Handle* h : {&a_, &b_}) {
      if (h->stack.app) errs::Discard(h->stack.app->Close());
    }
    StoreTest::TearDown();
  }

  lease::Leases LeasesOf(Handle& h) {
    return lease::New(
        h.records, kTTL,
        [this] {
          sync::MutexLock lock(mu_);
          return now_;
        },
        [this]() -> errs::Result<std::string> {
          std::string id = store::sealing::MintLeaseID();
          sync::MutexLock lock(mu_);
          minted_.push_back(id);
          return id;
        });
  }

  void Advance(std::chrono::nanoseconds d) {
    sync::MutexLock lock(mu_);
    now_ += d;
  }

  lease::VersionedRecord Stored(Handle& h, const tenant::ID& t, std::string_view name) {
    auto got = h.records->Get(ctx_, t, name);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : lease::VersionedRecord{};
  }

  const ctx::Context ctx_ = ctx::Background();
  Handle a_;
  Handle b_;
  sync::Mutex mu_;
  clock::Instant now_ KV_GUARDED_BY(mu_) =
      clock::Instant(std::chrono::sys_days(std::chrono::year(2025) / 3 / 7));
  std::vector<std::string> minted_ KV_GUARDED_BY(mu_);
};

TEST_F(LeaseAcrossStoresTest, SimultaneousRunnersOnTwoStoresRunOneAtATime) {
  // The first round races to create the record, the later ones to replace
  // it at one revision.
  const lease::Leases leases[] = {LeasesOf(a_), LeasesOf(b_)};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::barrier start(2);
    sync::Mutex mu;
    sync::CondVar cv;
    int done = 0;
    std::atomic<int> ran{0};
    lease::RunOutcome outcomes[2];
    {
      std::vector<std::jthread> runners;
      for (int i = 0; i < 2; ++i) {
        runners.emplace_back([&, i] {
          start.arrive_and_wait();
          outcomes[i] = leases[i].RunExclusive(
              ctx_, kNord, "day-rollup-warm", [&](const ctx::Context&) -> errs::Result<void> {
                ++ran;
                // Hold the lease until the other runner is
                // through.
                sync::MutexLock lock(mu);
                cv.WaitFor(lock, kPatience, [&]() KV_REQUIRES(mu) { return done == 1; });
                return {};
              });
          sync::MutexLock lock(mu);
          ++done;
          cv.NotifyAll();
        });
      }
    }
    EXPECT_EQ(ran, 1);
    EXPECT_NE(outcomes[0].ran, outcomes[1].ran);
    EXPECT_FALSE(outcomes[0].err) << outcomes[0].err.Message();
    EXPECT_FALSE(outcomes[1].err) << outcomes[1].err.Message();
    const lease::VersionedRecord stored = Stored(a_, kNord, "day-rollup-warm");
    EXPECT_EQ(stored.record.owner, "");
    EXPECT_EQ(stored.revision, 2 * (round + 1));  // taken and given back
    if (HasFailure()) break;
  }
}

TEST_F(LeaseAcrossStoresTest, ExpiredLeaseGoesToTheOtherStoreAndStaysItsOwn) {
  const lease::Leases first = LeasesOf(a_);
  const lease::Leases second = LeasesOf(b_);
  auto noop = [](const ctx::Context&) -> errs::Result<void> { return {}; };

  sync::Mutex mu;
  sync::CondVar cv;
  bool holding = false;
  bool finish = false;
  lease::RunOutcome held_out;
  std::jthread holder([&] {
    held_out = first.RunExclusive(ctx_, kNord, "job", [&](const ctx::Context&) {
      sync::MutexLock lock(mu);
      holding = true;
      cv.NotifyAll();
      cv.WaitFor(lock, kPatience, [&]() KV_REQUIRES(mu) { return finish; });
      return errs::Result<void>();
    });
  });
  {
    sync::MutexLock lock(mu);
    ASSERT_TRUE(cv.WaitFor(lock, kPatience, [&]() KV_REQUIRES(mu) { return holding; }));
  }

  auto turned_away = second.RunExclusive(ctx_, kNord, "job", noop);
  EXPECT_FALSE(turned_away.ran);
  EXPECT_FALSE(turned_away.err) << turned_away.err.Message();
  auto other_tenant = second.RunExclusive(ctx_, kSued, "job", noop);
  EXPECT_TRUE(other_tenant.ran);

  // At the expiry instant the lease is free, though its holder still runs.
  Advance(kTTL);
  std::string taker;
  auto taken = second.RunExclusive(ctx_, kNord, "job", [&](const ctx::Context&) {
    {
      sync::MutexLock lock(mu);
      taker = minted_.back();
      finish = true;
      cv.NotifyAll();
    }
    holder.join();  // the old holder's give-back has run
    EXPECT_EQ(Stored(a_, kNord, "job").record.owner, taker);
    return errs::Result<void>();
  });
  EXPECT_TRUE(taken.ran);
  EXPECT_FALSE(taken.err) << taken.err.Message();
  EXPECT_TRUE(held_out.ran);
  EXPECT_FALSE(held_out.err) << held_out.err.Message();
  EXPECT_NE(taker, minted_.front());

  const lease::VersionedRecord stored = Stored(a_, kNord, "job");
  EXPECT_EQ(stored.record.owner, "");
  EXPECT_TRUE(clock::IsZero(stored.record.expires_at));
}

}  // namespace
}  // namespace kalvento::store::storetest::integration
