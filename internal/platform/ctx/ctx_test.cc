#include "internal/platform/ctx/ctx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/ctx/cause.h"
#include "internal/platform/ctx/node.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/ctx/watch.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Bound for waits that should end promptly; reached only when something hangs.
constexpr seconds kPatience{10};

std::size_t Links(const Context& c) { return c.node()->scope()->LinkCount(); }

// Set from any thread, awaited with a bound.
class Flag {
 public:
  void Set() {
    sync::MutexLock lock(mu_);
    set_ = true;
    cv_.NotifyAll();
  }
  bool WaitSet() {
    sync::MutexLock lock(mu_);
    return cv_.WaitFor(lock, kPatience, [this]() KV_REQUIRES(mu_) { return set_; });
  }

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool set_ KV_GUARDED_BY(mu_) = false;
};

TEST(CtxTest, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(milliseconds(1)));
  bool ran = false;
  StopFunc stop = AfterFunc(bg, [&] { ran = true; });
  EXPECT_TRUE(stop());
  EXPECT_FALSE(stop());
  EXPECT_FALSE(ran);
}

TEST(CtxTest, CancelPropagatesToDescendants) {
  static const Key<int> kLevel;
  auto [root, cancel_root] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(WithValue(root, kLevel, 1));
  auto [grandchild, cancel_grandchild] = WithTimeout(child, seconds(100));
  auto [sibling, cancel_sibling] = WithCancel(root);

  std::vector<std::thread::id> ran_on;
  StopFunc stop = AfterFunc(grandchild, [&] { ran_on.push_back(std::this_thread::get_id()); });

  cancel_sibling();
  EXPECT_EQ(sibling.Err(), kCanceled);
  EXPECT_FALSE(root.Err());

  cancel_root();
  for (const Context& c : {root, child, grandchild}) {
    EXPECT_EQ(c.Err(), kCanceled);
    EXPECT_TRUE(c.Done());
    c.Wait();
  }
  ASSERT_EQ(ran_on.size(), 1u);
  EXPECT_EQ(ran_on[0], std::this_thread::get_id());
  EXPECT_FALSE(stop());
  cancel_root();
  cancel_grandchild();
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_EQ(*grandchild.Value(kLevel), 1);

  // Born ended: children of an ended context, and AfterFuncs run at once.
  auto [late, cancel_late] = WithCancel(child);
  EXPECT_EQ(late.Err(), kCanceled);
  bool ran = false;
  StopFunc late_stop = AfterFunc(late, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(late_stop());
}

TEST(CtxTest, DeadlineEndsWithoutBeingAsked) {
  auto [c, cancel] = WithTimeout(Background(), milliseconds(20));
  auto [child, cancel_child] = WithCancel(c);
  ASSERT_TRUE(c.Deadline());
  EXPECT_EQ(child.Deadline(), c.Deadline());

  std::atomic<std::thread::id> ran_on;
  Flag fired;
  StopFunc stop = AfterFunc(child, [&] {
    ran_on = std::this_thread::get_id();
    fired.Set();
  });
  ASSERT_TRUE(fired.WaitSet());
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  EXPECT_EQ(c.Err(), kDeadlineExceeded);
  EXPECT_EQ(child.Err(), kDeadlineExceeded);
  cancel();  // too late to change the reason
  EXPECT_EQ(c.Err(), kDeadlineExceeded);
}

// A passive deadline has no timer until something could wait for it, but
// every way of observing the context still sees it end on time.
TEST(CtxTest, PassiveDeadlineEndsForWhoeverLooks) {
  static const Key<int> kLevel;
  const Context asked = WithPassiveTimeout(WithValue(Background(), kLevel, 1), milliseconds(5));
  EXPECT_FALSE(asked.Err());
  ASSERT_TRUE(asked.Deadline());
  EXPECT_EQ(*asked.Value(kLevel), 1);
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(asked.Err(), kDeadlineExceeded);
  EXPECT_EQ(Cause(asked), kDeadlineExceeded);

  const Context waited = WithPassiveTimeout(Background(), milliseconds(20));
  EXPECT_TRUE(waited.WaitFor(kPatience));
  EXPECT_EQ(waited.Err(), kDeadlineExceeded);

  // Neither of these asks the passive context itself.
  const Context watched = WithPassiveTimeout(Background(), milliseconds(20));
  Flag fired;
  StopFunc stop = AfterFunc(watched, [&] { fired.Set(); });
  EXPECT_TRUE(fired.WaitSet());
  const Context parent = WithPassiveTimeout(Background(), milliseconds(20));
  auto [child, cancel_child] = WithCancel(parent);
  child.Wait();
  EXPECT_EQ(child.Err(), kDeadlineExceeded);

  // The parent's end reaches a passive context whether it was armed or not,
  // and only an armed one is linked into the parent.
  auto [root, cancel_root] = WithCancelCause(Background());
  const Context unarmed = WithPassiveTimeout(root, seconds(60));
  const Context armed = WithPassiveTimeout(root, seconds(60));
  EXPECT_EQ(Links(root), 0u);
  Flag armed_fired;
  StopFunc stop_armed = AfterFunc(armed, [&] { armed_fired.Set(); });
  EXPECT_EQ(Links(root), 1u);
  const errs::Error why = errs::New("shutting down");
  cancel_root(why);
  EXPECT_TRUE(armed_fired.WaitSet());
  EXPECT_EQ(unarmed.Err(), kCanceled);
  EXPECT_EQ(Cause(unarmed), why);
  EXPECT_EQ(Cause(armed), why);
  EXPECT_EQ(Links(root), 0u);
}

// Asked about without a timer, a passive deadline ends as soon as the clock
// has reached it, never a tick later, nor before.
TEST(CtxTest, PassiveDeadlineEndsTheMomentItPasses) {
  for (const milliseconds timeout : {milliseconds(1), milliseconds(7)}) {
    const Context c = WithPassiveTimeout(Background(), timeout);
    const SteadyTime deadline = *c.Deadline();
    while (std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(c.Err() && std::chrono::steady_clock::now() < deadline);
    }
    EXPECT_EQ(c.Err(), kDeadlineExceeded) << timeout.count() << " ms";
  }
}

// The timer thread sleeps until the earliest deadline it knows, and a
// deadline at or after that adds no wake-up. Both must still fire: one
// earlier than a far deadline being waited for, and one later than a
// wake-up left over from a deadline whose scope ended first.
TEST(CtxTest, DeadlinesFireWhateverTheTimerWasWaitingFor) {
  auto [far, cancel_far] = WithTimeout(Background(), seconds(60));
  Flag early_fired;
  auto [early, cancel_early] = WithTimeout(Background(), milliseconds(20));
  StopFunc stop_early = AfterFunc(early, [&] { early_fired.Set(); });
  ASSERT_TRUE(early_fired.WaitSet());

  auto [gone, cancel_gone] = WithTimeout(Background(), milliseconds(50));
  cancel_gone();
  Flag late_fired;
  auto [late, cancel_late] = WithTimeout(Background(), milliseconds(150));
  StopFunc stop_late = AfterFunc(late, [&] { late_fired.Set(); });
  ASSERT_TRUE(late_fired.WaitSet());
  EXPECT_EQ(late.Err(), kDeadlineExceeded);
  EXPECT_FALSE(far.Err());
}

// Deadlines added out of order, some taken out again from the middle of the
// queue once all wait (by cancel, or by the scope going), end in the order
// they are due, and none that went is ended.
TEST(CtxTest, DeadlinesEndInTheirOrderWhateverWasTakenOut) {
  const SteadyTime base = std::chrono::steady_clock::now() + milliseconds(30);
  // 0..25.5 ms after base in steps of 0.1 ms, in a scrambled order; every
  // third one goes.
  constexpr int kCount = 256;
  constexpr std::size_t kKept = kCount - (kCount + 2) / 3;
  const auto goes = [](int i) { return i % 3 == 0; };
  sync::Mutex mu;
  std::vector<int> ended;
  Flag last_ended;
  std::vector<std::pair<Context, CancelFunc>> all;
  std::vector<StopFunc> stops;
  int expected_last = -1;
  for (int i = 0; i < kCount; ++i) {
    const int at = (i * 37) % kCount;
    all.push_back(WithDeadline(Background(), base + std::chrono::microseconds(100 * at)));
    if (goes(i)) continue;
    expected_last = std::max(expected_last, at);
    stops.push_back(AfterFunc(all.back().first, [&, at] {
      sync::MutexLock lock(mu);
      ended.push_back(at);
      if (ended.size() == kKept) last_ended.Set();
    }));
  }
  for (int i = 0; i < kCount; ++i) {
    if (!goes(i)) continue;
    if (i % 2 == 0) {
      all[i].second();
    } else {
      all[i].first = Context();  // the scope goes, its entry with it
    }
  }
  ASSERT_TRUE(last_ended.WaitSet());
  sync::MutexLock lock(mu);
  EXPECT_EQ(ended.size(), kKept);
  EXPECT_TRUE(std::is_sorted(ended.begin(), ended.end()));
  EXPECT_EQ(ended.back(), expected_last);
}

TEST(CtxTest, DeadlineIsTheEarlierOne) {
  SteadyTime now = std::chrono::steady_clock::now();
  auto [parent, cancel_parent] = WithDeadline(Background(), now + seconds(50));
  auto [later, cancel_later] = WithDeadline(parent, now + seconds(90));
  auto [sooner, cancel_sooner] = WithDeadline(parent, now + seconds(10));
  EXPECT_EQ(later.Deadline(), now + seconds(50));
  EXPECT_EQ(sooner.Deadline(), now + seconds(10));
  EXPECT_EQ(WithoutCancel(sooner).Deadline(), std::nullopt);

  auto [past, cancel_past] = WithDeadline(parent, now - seconds(1));
  EXPECT_EQ(past.Err(), kDeadlineExceeded);
  auto [zero, cancel_zero] = WithTimeout(parent, milliseconds(0));
  EXPECT_EQ(zero.Err(), kDeadlineExceeded);

  auto [endless, cancel_endless] = WithTimeout(Background(), std::chrono::nanoseconds::max());
  EXPECT_FALSE(endless.Err());
  EXPECT_GT(*endless.Deadline(), now + seconds(1000));

  cancel_sooner();
  EXPECT_EQ(sooner.Err(), kCanceled);
  EXPECT_FALSE(parent.Err());
}

TEST(CtxTest, ValuesByKeyThroughWithoutCancel) {
  static const Key<std::string> kUser;
  static const Key<std::string> kOther;
  static const Key<int> kNumber;
  auto [base, cancel] = WithCancel(Background());
  Context with_user = WithValue(base, kUser, std::string("ada"));
  Context shadowed = WithValue(WithValue(with_user, kNumber, 7), kUser, std::string("bob"));
  cancel();

  Context detached = WithoutCancel(shadowed);
  EXPECT_FALSE(detached.Err());
  EXPECT_FALSE(detached.Deadline());
  EXPECT_EQ(*detached.Value(kUser), "bob");
  EXPECT_EQ(*detached.Value(kNumber), 7);
  EXPECT_EQ(*with_user.Value(kUser), "ada");
  EXPECT_EQ(detached.Value(kOther), nullptr);
  EXPECT_EQ(base.Value(kUser), nullptr);
  EXPECT_EQ(with_user.Err(), kCanceled);

  // Below a detached context, cancellation starts afresh.
  auto [fresh, cancel_fresh] = WithCancel(detached);
  EXPECT_FALSE(fresh.Err());
  EXPECT_EQ(*fresh.Value(kUser), "bob");
  cancel_fresh();
  EXPECT_EQ(fresh.Err(), kCanceled);
}

// Lets a few threads start the same step at nearly the same moment.
class StartLine {
 public:
  void Release() { go_ = true; }
  void Await() const {
    while (!go_) std::this_thread::yield();
  }

 private:
  std::atomic<bool> go_{false};
};

TEST(CtxTest, StopRacesWithCancel) {
  for (int i = 0; i < 3000; ++i) {
    auto [c, cancel] = WithCancel(Background());
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    StopFunc stop = AfterFunc(c, [&] {
      started++;
      for (int spin = 0; spin < 50; ++spin) std::this_thread::yield();
      finished++;
    });
    StartLine start;
    bool stopped = false;
    int finished_at_stop = -1;
    std::thread canceller([&, &cancel = cancel] {
      start.Await();
      cancel();
    });
    std::thread stopper([&] {
      start.Await();
      stopped = stop();
      finished_at_stop = finished.load();
    });
    start.Release();
    canceller.join();
    stopper.join();
    // A true stop kept the function from ever starting; a false one waited
    // for it to finish.
    if (stopped) {
      ASSERT_EQ(started.load(), 0) << "iteration " << i;
    } else {
      ASSERT_EQ(finished_at_stop, 1) << "iteration " << i;
    }
  }
}

TEST(CtxTest, StopFromInsideTheFunction) {
  auto [c, cancel] = WithCancel(Background());
  StopFunc stop;
  std::optional<bool> inner;
  stop = AfterFunc(c, [&] { inner = stop(); });
  cancel();
  EXPECT_EQ(inner, false);
  EXPECT_FALSE(stop());
}

TEST(CtxTest, WaitWokenByNotifyOrCancel) {
  for (int i = 0; i < 2000; ++i) {
    auto [c, cancel] = WithCancel(Background());
    sync::Mutex mu;
    sync::CondVar cv;
    bool ready = false;
    StartLine start;
    std::thread notifier([&] {
      start.Await();
      sync::MutexLock lock(mu);
      ready = true;
      cv.NotifyAll();
    });
    std::thread canceller([&, &cancel = cancel] {
      start.Await();
      cancel();
    });
    sync::MutexLock lock(mu);
    start.Release();
    errs::Error err = Wait(c, lock, cv, [&] { return ready; });
    ASSERT_TRUE(lock.Held());
    if (err) {
      ASSERT_EQ(err, kCanceled);
    } else {
      ASSERT_TRUE(ready);
    }
    lock.Unlock();
    notifier.join();
    canceller.join();
  }
}

TEST(CtxTest, WaitEndsAtDeadlineAndOnReadyState) {
  sync::Mutex mu;
  sync::CondVar cv;
  sync::MutexLock lock(mu);

  auto [timed, cancel_timed] = WithTimeout(Background(), milliseconds(20));
  EXPECT_EQ(Wait(timed, lock, cv, [] { return false; }), kDeadlineExceeded);
  EXPECT_TRUE(lock.Held());
  // Already ready wins over an ended context.
  EXPECT_FALSE(Wait(timed, lock, cv, [] { return true; }));

  // A context that cannot end waits for the notifier alone.
  bool ready = false;
  std::thread notifier([&] {
    sync::MutexLock guard(mu);
    ready = true;
    cv.NotifyAll();
  });
  EXPECT_FALSE(Wait(Background(), lock, cv, [&] { return ready; }));
  lock.Unlock();
  notifier.join();
}

// Wait lets go of the caller's mutex while it stops its wake-up; threads
// taking one token in turn must still each find it free when Wait returns,
// never two holding it at once.
TEST(CtxTest, WaitReturnsOnlyWhileTheStateIsStillReady) {
  sync::Mutex mu;
  sync::CondVar cv;
  bool free = true;
  std::atomic<int> stale{0};
  auto [c, cancel] = WithCancel(Background());
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&, c = c] {
      for (int i = 0; i < 5000; ++i) {
        sync::MutexLock lock(mu);
        if (Wait(c, lock, cv, [&] { return free; })) return;
        if (!free) ++stale;
        free = false;
        lock.Unlock();
        std::this_thread::yield();
        lock.Lock();
        free = true;
        cv.NotifyAll();
      }
    });
  }
  for (std::thread& t : takers) t.join();
  cancel();
  EXPECT_EQ(stale.load(), 0);
}

TEST(CtxTest, Sleep) {
  EXPECT_FALSE(Sleep(Background(), milliseconds(5)));

  auto [c, cancel] = WithCancel(Background());
  std::thread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(milliseconds(10));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Sleep(c, seconds(60)), kCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
  canceller.join();
  EXPECT_EQ(Sleep(c, seconds(60)), kCanceled);

  auto [timed, cancel_timed] = WithTimeout(Background(), milliseconds(10));
  EXPECT_EQ(Sleep(timed, seconds(60)), kDeadlineExceeded);

  // A sleep longer than the clock can count still lasts until the end.
  auto [endless, cancel_endless] = WithCancel(Background());
  std::thread late_canceller([&cancel = cancel_endless] {
    std::this_thread::sleep_for(milliseconds(10));
    cancel();
  });
  EXPECT_EQ(Sleep(endless, std::chrono::nanoseconds::max()), kCanceled);
  late_canceller.join();
}

TEST(CtxTest, ParentDoesNotGrow) {
  static const Key<int> kIndex;
  auto [parent, cancel_parent] = WithCancel(Background());
  for (int i = 0; i < 5000; ++i) {
    auto [a, cancel_a] = WithCancel(parent);
    auto [b, cancel_b] = WithTimeout(WithValue(parent, kIndex, i), seconds(300));
    auto [never_cancelled, unused] = WithCancel(parent);
    StopFunc stop = AfterFunc(parent, [] {});
    auto [grand, cancel_grand] = WithCancel(a);
    cancel_a();
    cancel_b();
    EXPECT_TRUE(stop());
  }
  EXPECT_EQ(Links(parent), 0u);
  EXPECT_FALSE(parent.Err());
}

// Functions and children leave their scope from the front, the middle and
// the back of what it holds; those left run or end exactly once.
TEST(CtxTest, StoppedAndDroppedOnesLeaveTheRestIntact) {
  auto [parent, cancel_parent] = WithCancel(Background());
  std::vector<int> runs(5, 0);
  std::vector<StopFunc> stops;
  for (int i = 0; i < 5; ++i) stops.push_back(AfterFunc(parent, [&runs, i] { ++runs[i]; }));
  EXPECT_TRUE(stops[2]());
  EXPECT_TRUE(stops[0]());
  EXPECT_TRUE(stops[4]());
  std::vector<Context> kept;
  for (int i = 0; i < 5; ++i) {
    auto [child, cancel_child] = WithCancel(parent);
    if (i % 2 == 0) kept.push_back(child);
  }
  EXPECT_EQ(Links(parent), 5u);
  cancel_parent();
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0, 1, 0}));
  for (const Context& child : kept) EXPECT_TRUE(errs::Is(child.Err(), kCanceled));
  EXPECT_EQ(Links(parent), 0u);
  EXPECT_FALSE(stops[1]());
}

TEST(CtxTest, PendingAfterFuncKeepsDroppedContext) {
  auto [parent, cancel_parent] = WithCancel(Background());
  bool ran = false;
  StopFunc stop;
  {
    auto [child, cancel_child] = WithCancel(parent);
    stop = AfterFunc(child, [&] { ran = true; });
  }
  EXPECT_EQ(Links(parent), 1u);
  cancel_parent();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(stop());
}

// The held forms end, time out and stop as the function forms do; a
// canceller keeps no dropped context alive, and default-made ones do
// nothing.
TEST(CtxTest, HeldCancellersAndStoppersActAsTheirFunctions) {
  auto [parent, cancel_parent] = WithCancelHeld(Background());
  auto [child, cancel_child] = WithCancel(parent);
  int ran = 0;
  const Stopper stopped = AfterFuncHeld(child, [&] { ran += 10; });
  const Stopper kept = AfterFuncHeld(child, [&] { ran += 1; });
  EXPECT_TRUE(stopped());
  EXPECT_FALSE(stopped());
  const Canceller copy = cancel_parent;
  copy();
  EXPECT_EQ(child.Err(), kCanceled);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(kept());
  cancel_parent();  // later calls change nothing

  auto [timed, cancel_timed] = WithTimeoutHeld(Background(), milliseconds(20));
  Flag fired;
  const Stopper on_end = AfterFuncHeld(timed, [&] { fired.Set(); });
  ASSERT_TRUE(fired.WaitSet());
  EXPECT_EQ(timed.Err(), kDeadlineExceeded);
  cancel_timed();
  EXPECT_EQ(timed.Err(), kDeadlineExceeded);

  Canceller orphan;
  {
    auto made = WithCancelHeld(Background());
    orphan = made.second;
  }
  orphan();
  Canceller{}();
  EXPECT_FALSE(Stopper{}());
}

// Watches made out of order run in the order they are due, on the timer's
// thread, a stopped one never; one whose time has passed runs at once, and
// both are unaffected by a far deadline waiting beside them.
TEST(CtxTest, WatchesRunWhenDueUnlessStopped) {
  auto [far, cancel_far] = WithTimeout(Background(), seconds(60));
  const Stopper far_waits = AfterFuncHeld(far, [] {});
  const SteadyTime base = std::chrono::steady_clock::now() + milliseconds(20);
  constexpr int kDelays[] = {6, 0, 9, 3, 3, 12, 1};  // ms after base
  sync::Mutex mu;
  std::vector<int> ran;
  std::atomic<std::thread::id> ran_on;
  Flag last_ran;
  std::vector<std::unique_ptr<Watch>> watches;
  for (const int delay : kDelays) {
    watches.push_back(std::make_unique<Watch>(base + milliseconds(delay), [&, delay] {
      ran_on = std::this_thread::get_id();
      sync::MutexLock lock(mu);
      ran.push_back(delay);
      if (delay == 12) last_ran.Set();
    }));
  }
  EXPECT_TRUE(watches[2]->Stop());  // the 9 ms one
  EXPECT_FALSE(watches[2]->Stop());
  Flag past_ran;
  Watch past(std::chrono::steady_clock::now() - seconds(1), [&] { past_ran.Set(); });
  ASSERT_TRUE(past_ran.WaitSet());
  ASSERT_TRUE(last_ran.WaitSet());
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  EXPECT_FALSE(watches[5]->Stop());
  sync::MutexLock lock(mu);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 3, 3, 6, 12}));
  EXPECT_FALSE(far.Err());
}

// A watch stopped as it falls due either never starts (true) or has
// finished by the time Stop answers (false); one stopped from inside its
// own function answers at once.
TEST(CtxTest, WatchStopRacesWithItsRun) {
  for (int i = 0; i < 2000; ++i) {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    Watch watch(std::chrono::steady_clock::now(), [&] {
      started++;
      for (int spin = 0; spin < 50; ++spin) std::this_thread::yield();
      finished++;
    });
    if (watch.Stop()) {
      ASSERT_EQ(started.load(), 0) << "iteration " << i;
    } else {
      ASSERT_EQ(finished.load(), 1) << "iteration " << i;
    }
  }

  std::atomic<Watch*> self{nullptr};
  std::optional<bool> inner;
  Flag ran;
  Watch watch(std::chrono::steady_clock::now() + milliseconds(20), [&] {
    inner = self.load()->Stop();
    ran.Set();
  });
  self = &watch;
  ASSERT_TRUE(ran.WaitSet());
  EXPECT_EQ(inner, false);
  EXPECT_FALSE(watch.Stop());
}

}  // namespace
}  // namespace kalvento::ctx

namespace kalvento::ctx {
namespace {

const errs::Error kInterrupted = errs::New("test: interrupted");

TEST(CauseTest, TheFirstEndDecidesTheCauseOfTheWholeSubtree) {
  auto [c, cancel] = WithCancelCause(Background());
  auto [child, child_cancel] = WithCancel(c);
  EXPECT_FALSE(Cause(c));
  cancel(errs::Errorf("%w: for a writer", kInterrupted));
  cancel({});
  child_cancel();
  for (const Context& ended : {c, child, WithCancelCause(child).first}) {
    EXPECT_EQ(ended.Err(), kCanceled);
    EXPECT_TRUE(errs::Is(Cause(ended), kInterrupted));
    EXPECT_FALSE(errs::Is(Cause(ended), kCanceled));
  }
  child_cancel();
}

TEST(CauseTest, WithoutAGivenCauseTheCauseIsTheEndItself) {
  auto [plain, plain_cancel] = WithCancelCause(Background());
  plain_cancel({});
  EXPECT_EQ(Cause(plain), kCanceled);

  auto [parent, parent_cancel] = WithCancel(Background());
  auto [under, under_cancel] = WithCancelCause(parent);
  parent_cancel();
  under_cancel(kInterrupted);
  EXPECT_EQ(Cause(under), kCanceled);

  auto [timed, timed_cancel] = WithTimeout(Background(), std::chrono::nanoseconds(0));
  EXPECT_EQ(Cause(WithCancelCause(timed).first), kDeadlineExceeded);
  timed_cancel();
  EXPECT_FALSE(Cause(Background()));
}

}  // namespace
}  // namespace kalvento::ctx
