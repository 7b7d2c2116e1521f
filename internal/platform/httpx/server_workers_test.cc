#include "internal/platform/httpx/server_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kalvento::httpx::srv {
namespace {

using namespace std::chrono_literals;

// Polls until ready() holds or the time is up; whether it held.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds within = 5s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A burst of handlers blocked at once makes the pool grow past its eager
// threads; once the burst is over, the threads beyond them end after the
// idle time, and new work is still served.
TEST(WorkerPoolTest, ThreadsOfABurstAreGivenBackWhenIdle) {
  constexpr int kEager = 2;
  WorkerPool pool(16, kEager, 100ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    pool.Submit([released, &done] {
      released.wait();
      ++done;
    });
  }
  EXPECT_TRUE(Eventually([&] { return pool.Threads() >= 6; })) << pool.Threads();
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return done.load() == 8; }));
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == kEager; })) << pool.Threads();

  // A second burst grows the pool again in the places given back.
  std::promise<void> again;
  std::shared_future<void> go = again.get_future().share();
  for (int i = 0; i < 6; ++i) {
    pool.Submit([go, &done] {
      go.wait();
      ++done;
    });
  }
  EXPECT_TRUE(Eventually([&] { return pool.Threads() >= 5; })) << pool.Threads();
  again.set_value();
  EXPECT_TRUE(Eventually([&] { return done.load() == 14; }));
  pool.Stop();
  EXPECT_EQ(done.load(), 14);
}

}  // namespace
}  // namespace kalvento::httpx::srv
