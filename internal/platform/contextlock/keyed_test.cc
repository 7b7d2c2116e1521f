/*
 * Checks that KeyedMutex serialises work on one key, lets different keys overlap, and keeps no
 * entry once its users have left. Latches fix the order of the threads where a test depends on it.
 */
#include "internal/platform/contextlock/keyed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace kalvento::contextlock {
namespace {

using namespace std::chrono_literals;

TEST(KeyedMutexTest, OneKeyRunsOneAtATimeAndKeysRunSideBySide) {
  KeyedMutex keyed;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::jthread> same;
  for (int i = 0; i < 8; ++i) {
    same.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(keyed.Run(ctx::Background(), "a", [&]() -> errs::Result<void> {
          const int now = ++inside;
          int seen = most.load();
          // Raises the recorded maximum. A failed exchange reloads seen, so the loop ends once
          // this thread has stored now or another has stored at least as much.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --inside;
          return {};
        }));
      }
    });
  }
  // Destroying a jthread joins it, so the maximum is final when it is read.
  same.clear();
  EXPECT_EQ(most.load(), 1);

  // Two keys are held at once: each holder waits inside for the other.
  std::latch both(2);
  // If the two keys shared a lock, the second thread could never reach the latch and the test
  // would hang.
  std::vector<std::jthread> apart;
  for (const char* key : {"a", "b"}) {
    apart.emplace_back([&, key] {
      EXPECT_TRUE(keyed.Run(ctx::Background(), key, [&]() -> errs::Result<void> {
        both.arrive_and_wait();
        return {};
      }));
    });
  }
  apart.clear();
  EXPECT_EQ(keyed.KeysInUse(), 0u);
}

TEST(KeyedMutexTest, AWaiterWhoseContextEndsLeavesWithoutRunning) {
  KeyedMutex keyed;
  std::latch held(1), done(1);
  std::jthread holder([&] {
    EXPECT_TRUE(keyed.Run(ctx::Background(), "k", [&]() -> errs::Result<void> {
      held.count_down();
      done.wait();
      return {};
    }));
  });
  // Without this wait the Run below could get the key first and execute its function.
  held.wait();
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 20ms);
  bool ran = false;
  auto waited = keyed.Run(c, "k", [&]() -> errs::Result<void> {
    ran = true;
    return {};
  });
  cancel();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(errs::Is(waited.error(), ctx::kDeadlineExceeded));
  EXPECT_FALSE(ran);
  // Must come before the join, since the holder stays inside its function until this count.
  done.count_down();
  holder.join();
  EXPECT_EQ(keyed.KeysInUse(), 0u);
  // The failure of fn is the result.
  const errs::Error refused = errs::New("refused");
  auto failed = keyed.Run(ctx::Background(), "k",
                          [&]() -> errs::Result<void> { return errs::Fail(refused); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(errs::Is(failed.error(), refused));
}

}  // namespace
}  // namespace kalvento::contextlock
