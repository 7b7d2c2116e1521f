#include "internal/platform/workers/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/platform/logx/capture_handler.h"

namespace kalvento::workers {
namespace {

// Holds the tasks that wait on it until Open; shared by copies.
class Gate {
 public:
  void Open() { promise_->set_value(); }
  void Pass() const { future_.wait(); }

 private:
  std::shared_ptr<std::promise<void>> promise_ = std::make_shared<std::promise<void>>();
  std::shared_future<void> future_ = promise_->get_future().share();
};

TEST(WorkersPool, RunsUpToItsThreadsAtOnceQueuesToTheLimitAndRefusesBeyond) {
  Pool pool({.name = "test", .workers = 2, .queue_limit = 1});
  Gate gate;
  std::latch both_started(2);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> ran{0};
  auto task = [&](const ctx::Context&) {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    both_started.count_down();
    gate.Pass();
    --running;
    ++ran;
  };
  ASSERT_TRUE(pool.Submit(task));
  ASSERT_TRUE(pool.Submit(task));
  both_started.wait();  // both threads now hold a task: the next one waits
  ASSERT_TRUE(pool.Submit(task));
  auto refused = pool.Submit(task);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrFull));

  gate.Open();
  pool.Wait();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(most.load(), 2);
  // Room again once the queue has drained.
  EXPECT_TRUE(pool.Submit(task));
  pool.Wait();
  EXPECT_EQ(ran.load(), 4);
}

TEST(WorkersPool, CloseCancelsRunsTheQueuedUnderTheEndedContextAndJoins) {
  Pool pool({.workers = 1, .queue_limit = 4});
  std::latch started(1);
  std::atomic<bool> running_saw_end{false};
  std::atomic<bool> queued_saw_end{false};
  ASSERT_TRUE(pool.Submit([&](const ctx::Context& c) {
    started.count_down();
    c.Wait();  // only Close ends it
    running_saw_end = errs::Is(c.Err(), ctx::kCanceled);
  }));
  ASSERT_TRUE(pool.Submit([&](const ctx::Context& c) { queued_saw_end = c.Done(); }));
  started.wait();

  pool.Close();
  // Close returned only after both tasks ended.
  EXPECT_TRUE(running_saw_end.load());
  EXPECT_TRUE(queued_saw_end.load());
  auto refused = pool.Submit([](const ctx::Context&) {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrClosed));
  pool.Close();  // again: nothing more
  pool.Wait();
}

TEST(WorkersPool, TasksEndWithTheBaseContext) {
  auto [base, cancel] = ctx::WithCancel(ctx::Background());
  Pool pool({.workers = 1, .base = base});
  std::atomic<bool> ended{false};
  ASSERT_TRUE(pool.Submit([&](const ctx::Context& c) {
    c.Wait();
    ended = true;
  }));
  cancel();
  pool.Wait();
  EXPECT_TRUE(ended.load());
}

TEST(WorkersPool, AThrowingTaskIsLoggedAndItsThreadGoesOn) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  Pool pool({.name = "probes", .workers = 1, .queue_limit = 4, .log = logx::Logger(capture)});
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.Submit([](const ctx::Context&) -> void { throw errs::Panic("bad state"); }));
  ASSERT_TRUE(pool.Submit([](const ctx::Context&) -> void { throw std::runtime_error("odd"); }));
  ASSERT_TRUE(pool.Submit([&](const ctx::Context&) { ++ran; }));
  pool.Wait();
  EXPECT_EQ(ran.load(), 1);
  const std::vector<std::string> lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("msg=\"worker task panicked\" pool=probes panic=\"bad state\" stack="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("panic=odd"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace kalvento::workers
