/*
 * Runs the order gate from several threads and checks who gets its token, in what order and with
 * which result. A Holder keeps the token busy while other operations line up, and Eventually polls
 * the gate's counters so that the next step begins from a known line. Operations write to a
 * Journal, which is compared once the threads are joined. Joining also comes before the result
 * variables are read, because the threads write them without a lock.
 */
#include "internal/integrations/shop/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop {
namespace {

using std::chrono::milliseconds;

// Polls until the condition holds; fails the test after a long grace so a
// broken gate shows as a failure, not a hang.
void Eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!holds()) {
    // ASSERT leaves only this helper; the calling test goes on after the failure.
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never held";
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// The order in which operations ran, shared between threads.
class Journal {
 public:
  void Add(std::string entry) {
    sync::MutexLock lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    sync::MutexLock lock(mu_);
    return entries_;
  }

 private:
  mutable sync::Mutex mu_;
  std::vector<std::string> entries_ KV_GUARDED_BY(mu_);
};

// Holds the gate's token with an interactive operation until Release.
class Holder {
 public:
  explicit Holder(OrderMutationGate& gate) {
    // Started in the body, not in the initializer list: result_ is declared after thread_ and must
    // exist before the thread writes to it.
    thread_ = std::thread([this, &gate] {
      result_ = gate.Do(ctx::Background(), [this]() -> errs::Result<void> {
        started_.set_value();
        release_.get_future().wait();
        return {};
      });
    });
    // Returns only when the operation is running, so the token is held once a Holder exists.
    started_.get_future().wait();
  }
  // A std::thread destroyed while joinable ends the program, so a test that leaves early still
  // releases here. After Release the thread is no longer joinable, and the promise is not set a
  // second time, which would throw.
  ~Holder() {
    if (thread_.joinable()) Release();
  }
  void Release() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> started_;
  std::promise<void> release_;
  std::thread thread_;
  errs::Result<void> result_;
};

TEST(OrderMutationGateTest, InteractiveCancelsRunningBackgroundAndRunsWhenItReturns) {
  OrderMutationGate gate;
  Journal journal;
  std::promise<void> running;
  errs::Result<void> background_result;
  std::thread background([&] {
    background_result = gate.RunBackground(ctx::Background(), [&](const ctx::Context& c) {
      running.set_value();
      // Blocks until the gate cancels this context, which the interactive call below brings about.
      c.Wait();
      journal.Add("background saw cancel");
      return errs::Result<void>(errs::Fail(c.Err()));
    });
  });
  // Without this wait the interactive call could come first and find nothing to cancel.
  running.get_future().wait();
  EXPECT_TRUE(gate.background_running());

  auto result = gate.Do(ctx::Background(), [&]() -> errs::Result<void> {
    journal.Add("interactive");
    return {};
  });
  background.join();

  EXPECT_TRUE(result);
  ASSERT_FALSE(background_result);
  EXPECT_TRUE(errs::Is(background_result.error(), ctx::kCanceled));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"background saw cancel", "interactive"}));
  EXPECT_EQ(gate.interactive(), 0);
  EXPECT_FALSE(gate.background_running());
}

TEST(OrderMutationGateTest, BackgroundReachingTokenWhileInteractiveWaitsDoesNotRun) {
  OrderMutationGate gate;
  Journal journal;
  Holder holder(gate);

  errs::Result<void> background_result;
  std::thread background([&] {
    background_result = gate.RunBackground(ctx::Background(), [&](const ctx::Context&) {
      journal.Add("background");
      return errs::Result<void>();
    });
  });
  // The background call must be first in line, so the interactive one starts only once it is
  // waiting.
  Eventually([&] { return gate.waiting() == 1; });
  errs::Result<void> interactive_result;
  std::thread interactive([&] {
    interactive_result = gate.Do(ctx::Background(), [&]() -> errs::Result<void> {
      journal.Add("interactive");
      return {};
    });
  });
  Eventually([&] { return gate.waiting() == 2; });

  // The background call now gets the token first, sees an interactive call announced and gives the
  // token back with kCanceled, without running.
  holder.Release();
  background.join();
  interactive.join();

  ASSERT_FALSE(background_result);
  EXPECT_TRUE(errs::Is(background_result.error(), ctx::kCanceled));
  EXPECT_TRUE(interactive_result);
  EXPECT_EQ(journal.entries(), std::vector<std::string>{"interactive"});
  EXPECT_EQ(gate.interactive(), 0);
}

TEST(OrderMutationGateTest, WaitersTakeTheTokenInOrderAndALeaverKeepsTheLineMoving) {
  OrderMutationGate gate;
  Journal journal;
  Holder holder(gate);

  std::vector<std::thread> waiters;
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<errs::Result<void>> results(4);
  auto [leaver_ctx, leave] = ctx::WithCancel(ctx::Background());
  for (int i = 0; i < 4; ++i) {
    // The second waiter gives up while in line; the others must not notice.
    const ctx::Context c = i == 1 ? leaver_ctx : ctx::Background();
    waiters.emplace_back([&, i, c] {
      results[i] = gate.Do(c, [&, i]() -> errs::Result<void> {
        journal.Add("waiter " + std::to_string(i));
        return {};
      });
    });
    // Fixes the line to the loop's order: the next thread starts only when this one waits.
    Eventually([&] { return gate.waiting() == static_cast<std::size_t>(i + 1); });
  }
  // Do announces before it lines up, so four waiters and the holder make 5.
  EXPECT_EQ(gate.interactive(), 5);
  leave();
  Eventually([&] { return gate.waiting() == 3; });
  EXPECT_EQ(gate.interactive(), 4);

  holder.Release();
  for (auto& t : waiters) t.join();

  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"waiter 0", "waiter 2", "waiter 3"}));
  ASSERT_FALSE(results[1]);
  EXPECT_TRUE(errs::Is(results[1].error(), ctx::kCanceled));
  EXPECT_TRUE(results[0] && results[2] && results[3]);
  EXPECT_EQ(gate.interactive(), 0);
}

TEST(OrderMutationGateTest, CancelledInteractiveNeverRunsAndLeavesNothingAnnounced) {
  OrderMutationGate gate;
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  bool ran = false;
  auto result = gate.Do(c, [&]() -> errs::Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(errs::Is(result.error(), ctx::kCanceled));
  EXPECT_FALSE(ran);
  EXPECT_EQ(gate.interactive(), 0);

  // A background operation can start afterwards, under a context of its own
  // that its caller's values and end reach.
  auto parent_and_end = ctx::WithCancel(ctx::Background());
  const ctx::Context parent = parent_and_end.first;
  const ctx::CancelFunc end_parent = parent_and_end.second;
  auto background = gate.RunBackground(parent, [&](const ctx::Context& derived) {
    EXPECT_FALSE(derived.Done());
    EXPECT_TRUE(gate.background_running());
    // Ending the parent ends the derived context as well, but the operation still decides its own
    // result: it returns success, and so does RunBackground.
    end_parent();
    EXPECT_TRUE(derived.Done());
    return errs::Result<void>();
  });
  EXPECT_TRUE(background);
  EXPECT_FALSE(gate.background_running());
}

TEST(OrderMutationGateTest, OperationErrorsComeBackUnchanged) {
  OrderMutationGate gate;
  const errs::Error failure = errs::New("the operation failed");
  auto interactive =
      gate.Do(ctx::Background(), [&]() -> errs::Result<void> { return errs::Fail(failure); });
  ASSERT_FALSE(interactive);
  EXPECT_TRUE(errs::Is(interactive.error(), failure));
  auto background = gate.RunBackground(ctx::Background(), [&](const ctx::Context&) {
    return errs::Result<void>(errs::Fail(failure));
  });
  ASSERT_FALSE(background);
  EXPECT_TRUE(errs::Is(background.error(), failure));
  // A failed operation must leave the gate as a successful one does, with nothing announced and no
  // cancel function kept.
  EXPECT_EQ(gate.interactive(), 0);
  EXPECT_FALSE(gate.background_running());
}

}  // namespace
}  // namespace kalvento::integrations::shop
