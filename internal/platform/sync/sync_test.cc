#include "internal/platform/sync/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kalvento::sync {
namespace {

using namespace std::chrono_literals;

// Whether another thread could take `mu` now.
bool FreeElsewhere(Mutex& mu) {
  bool free = false;
  std::thread([&]() KV_NO_THREAD_SAFETY_ANALYSIS {
    free = mu.TryLock();
    if (free) mu.Unlock();
  }).join();
  return free;
}

struct Box {
  Mutex mu;
  CondVar cv;
  int value KV_GUARDED_BY(mu) = 0;
};

TEST(CondVar, WaitsUntilTheNotifierChangedTheStateUnderTheLock) {
  Box box;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    {
      MutexLock lock(box.mu);
      box.value = 1;
    }
    box.cv.NotifyAll();
  });
  MutexLock lock(box.mu);
  box.cv.Wait(lock, [&]() KV_REQUIRES(box.mu) { return box.value == 1; });
  EXPECT_EQ(box.value, 1);
  EXPECT_FALSE(FreeElsewhere(box.mu)) << "the lock is held again on return";
  setter.join();
}

TEST(CondVar, TimedWaitsReportTheTimeRunningOut) {
  Box box;
  MutexLock lock(box.mu);
  EXPECT_FALSE(box.cv.WaitFor(lock, 10ms, [&]() KV_REQUIRES(box.mu) { return box.value == 1; }));
  EXPECT_FALSE(box.cv.WaitUntil(lock, std::chrono::steady_clock::now() + 10ms,
                                [&]() KV_REQUIRES(box.mu) { return box.value == 1; }));
  box.value = 1;
  EXPECT_TRUE(box.cv.WaitFor(lock, 10ms, [&]() KV_REQUIRES(box.mu) { return box.value == 1; }));
}

TEST(CondVar, APredicateThatThrowsLeavesTheLockWithTheGuard) {
  Box box;
  {
    MutexLock lock(box.mu);
    EXPECT_THROW(box.cv.Wait(lock, []() -> bool { throw std::runtime_error("predicate"); }),
                 std::runtime_error);
    EXPECT_FALSE(FreeElsewhere(box.mu));
  }
  EXPECT_TRUE(FreeElsewhere(box.mu));
}

TEST(MutexLock, ReleasesEarlyRelocksAndReleasesOnlyWhatItHolds) {
  Mutex mu;
  {
    MutexLock lock(mu);
    lock.Unlock();
    EXPECT_TRUE(FreeElsewhere(mu));
    lock.Lock();
    EXPECT_FALSE(FreeElsewhere(mu));
  }
  EXPECT_TRUE(FreeElsewhere(mu));
  {
    MutexLock lock(mu);
    lock.Unlock();
  }  // an unlocked guard does not release again (that would be undefined)
  EXPECT_TRUE(FreeElsewhere(mu));
}

// Takes `mu` the way a wait that may fail does, out of the analysis' sight.
void TakeUnseen(Mutex& mu) KV_NO_THREAD_SAFETY_ANALYSIS { mu.Lock(); }

TEST(MutexLock, ReleasesAnAdoptedLock) {
  Mutex mu;
  TakeUnseen(mu);
  {
    MutexLock adopted(mu, kAdoptLock);
    EXPECT_FALSE(FreeElsewhere(mu));
  }
  EXPECT_TRUE(FreeElsewhere(mu));
}

TEST(ReaderMutexLock, ReadersShareAndAWriterWaitsForThem) {
  SharedMutex mu;
  std::atomic<bool> written{false};
  std::thread writer;
  {
    ReaderMutexLock first(mu);
    std::thread second_reader([&] { ReaderMutexLock second(mu); });
    second_reader.join();  // would hang if readers excluded each other
    writer = std::thread([&] {
      WriterMutexLock lock(mu);
      written = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(written.load());
  }
  writer.join();
  EXPECT_TRUE(written.load());
}

// More readers than the lock has slots, so two of them share one: all hold
// the lock at once (the barrier would wait for ever otherwise), and a writer
// excludes the readers of every slot (none sees a half-made change).
TEST(ReadMostlyMutex, ReadersShareAndAWriterExcludesEverySlot) {
  constexpr int kReaders = 17;
  ReadMostlyMutex mu;
  std::barrier all_in(kReaders);
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      {
        ReaderMutexLock lock(mu);
        all_in.arrive_and_wait();
      }
      for (int n = 0; n < 20000; ++n) {
        ReaderMutexLock lock(mu);
        const int b = second.load(std::memory_order_relaxed);
        const int a = first.load(std::memory_order_relaxed);
        if (a != b) torn.fetch_add(1);
      }
    });
  }
  for (int i = 1; i <= 20000; ++i) {
    ScopedLock lock(mu);
    first.store(i, std::memory_order_relaxed);
    second.store(i, std::memory_order_relaxed);
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace kalvento::sync
