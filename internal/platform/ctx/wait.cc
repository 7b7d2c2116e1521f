#include "internal/platform/ctx/wait.h"

#include <thread>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/node.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx {
namespace {

void WaitOn(sync::CondVar& cv, sync::MutexLock& lock) { cv.Wait(lock); }
void WakeUnder(sync::Mutex& mu, sync::CondVar& cv) {
  sync::MutexLock guard(mu);
  cv.NotifyAll();
}

// The caller's guard comes in by reference, held: the analysis cannot follow
// a lock held across the call, so it does not look inside.
errs::Error WaitUnder(const Context& c, sync::MutexLock& lock, sync::CondVar& cv,
                      const std::function<bool()>& ready) KV_NO_THREAD_SAFETY_ANALYSIS {
  if (ready()) return {};
  if (errs::Error err = c.Err()) return err;
  if (!c.node() || !c.node()->scope()) {
    while (!ready()) WaitOn(cv, lock);
    return {};
  }
  // The wake-up takes the caller's mutex before notifying, so it cannot fall
  // between our check of Err() and the wait. When it runs on this very thread
  // (the context ended while registering, or ready() cancelled it) the mutex
  // is already ours and the loop sees the end without being woken.
  auto* mu = lock.mutex();
  std::thread::id waiter = std::this_thread::get_id();
  for (;;) {
    StopFunc stop = AfterFunc(c, [mu, &cv, waiter] {
      if (std::this_thread::get_id() == waiter) return;
      WakeUnder(*mu, cv);
    });
    errs::Error result;
    while (!ready()) {
      if ((result = c.Err())) break;
      WaitOn(cv, lock);
    }
    // The wake-up may be blocked on our mutex; stop waits for it to finish.
    lock.Unlock();
    stop();
    lock.Lock();
    // Another thread may have held the mutex meanwhile and taken what was
    // ready: the caller must find it still so, or wait again.
    if (result) return result;
    if (ready()) return {};
    if (errs::Error err = c.Err()) return err;
  }
}

}  // namespace

errs::Error Wait(const Context& c, sync::MutexLock& lock, sync::CondVar& cv,
                 const std::function<bool()>& ready) {
  return WaitUnder(c, lock, cv, ready);
}

errs::Error Sleep(const Context& c, std::chrono::nanoseconds d) {
  if (c.WaitFor(d)) return c.Err();
  return {};
}

}  // namespace kalvento::ctx
