/*
 * Exercises Mutex from one thread and from several: refusal of ended contexts, waiters that give
 * up, misuse of Unlock, release by another thread and mutual exclusion under load. Since the lock
 * shows no state, the tests infer it by trying to take the lock or by expecting Unlock to panic.
 */
#include "internal/platform/contextlock/contextlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::contextlock {
namespace {

using std::chrono::milliseconds;

// Doubles as a probe that the lock is not held. An exception of another type is not caught here
// and fails the test by escaping.
void ExpectUnlockPanics(Mutex& mu) {
  try {
    mu.Unlock();
    ADD_FAILURE() << "Unlock did not throw";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(), "contextlock: unlock of unlocked mutex");
  }
}

TEST(MutexTest, EndedContextFailsWithoutTouchingTheLock) {
  struct Case {
    const char* name;
    bool used_before;
    bool deadline;
  };
  const Case cases[] = {
      {"cancelled, fresh mutex", false, false},
      {"cancelled, used mutex", true, false},
      {"deadline passed, fresh mutex", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mutex mu;
    // Leaves the token made and free, so this row shows an ended context being refused a lock that
    // was there to take.
    if (c.used_before) {
      mu.Lock();
      mu.Unlock();
    }
    ctx::Context ended;
    errs::Error want;
    if (c.deadline) {
      auto [d, cancel] =
          ctx::WithDeadline(ctx::Background(), std::chrono::steady_clock::now() - milliseconds(1));
      ended = d;
      want = ctx::kDeadlineExceeded;
      // The deadline passed before this call, and only the first end of a context counts, so the
      // expected fault stays kDeadlineExceeded.
      cancel();
    } else {
      auto [d, cancel] = ctx::WithCancel(ctx::Background());
      cancel();
      ended = d;
      want = ctx::kCanceled;
    }
    auto r = mu.LockContext(ended);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
    if (!c.used_before) ExpectUnlockPanics(mu);  // the token was never made
    ASSERT_TRUE(mu.LockContext(ctx::Background()));
    mu.Unlock();
  }
}

TEST(MutexTest, WaiterGivesUpWhenItsContextEndsWhileTheLockIsHeld) {
  struct Case {
    const char* name;
    bool by_timeout;
    errs::Error want;
  };
  const Case cases[] = {
      {"cancelled", false, ctx::kCanceled},
      {"deadline", true, ctx::kDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mutex mu;
    mu.Lock();
    auto [waiter_ctx, cancel] = c.by_timeout ? ctx::WithTimeout(ctx::Background(), milliseconds(20))
                                             : ctx::WithCancel(ctx::Background());
    // The async policy matters: a deferred call would start only at get(), and for the patient
    // waiter that is after the unlock, so it would never have to wait.
    auto giving_up =
        std::async(std::launch::async, [&mu, wc = waiter_ctx] { return mu.LockContext(wc); });
    // A patient waiter must still be woken after the other one left.
    auto patient =
        std::async(std::launch::async, [&mu] { return mu.LockContext(ctx::Background()); });
    // This may come before the waiter has begun to wait; LockContext then fails on its first check
    // with the same fault.
    if (!c.by_timeout) cancel();
    // The lock is still held here, so a return from get() proves that the waiter left without an
    // unlock.
    auto r = giving_up.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);

    mu.Unlock();
    EXPECT_TRUE(patient.get());
    // Releases the patient waiter's hold from this thread, which the lock allows because it has no
    // owner.
    mu.Unlock();
    // Free again: neither waiter kept the token.
    ASSERT_TRUE(mu.LockContext(ctx::Background()));
    mu.Unlock();
    cancel();
  }
}

TEST(MutexTest, UnlockOfUnlockedMutexPanics) {
  Mutex fresh;
  ExpectUnlockPanics(fresh);

  Mutex once;
  once.Lock();
  once.Unlock();
  ExpectUnlockPanics(once);
}

TEST(MutexTest, AnotherThreadMayUnlock) {
  Mutex mu;
  mu.Lock();
  std::thread([&mu] { mu.Unlock(); }).join();
  ASSERT_TRUE(mu.LockContext(ctx::Background()));
  mu.Unlock();
}

TEST(MutexTest, ExcludesConcurrentHoldersFromTheFirstLockOn) {
  Mutex mu;  // fresh: the threads race to create the token too
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  int counter = 0;  // deliberately unsynchronised but for the mutex
  int inside = 0;
  bool overlapped = false;
  std::latch go{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // Even threads use Lock and odd ones LockContext, so both ways of taking the token compete
        // with each other.
        if (t % 2 == 0) {
          mu.Lock();
        } else if (!mu.LockContext(ctx::Background())) {
          // A failed lock skips its increment and so shows up as a shortfall in the final count.
          continue;
        }
        if (++inside != 1) overlapped = true;
        ++counter;
        --inside;
        mu.Unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped);
  // 8 threads times 2000 rounds make 16000; a lost update would leave the counter below that.
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
}  // namespace kalvento::contextlock
