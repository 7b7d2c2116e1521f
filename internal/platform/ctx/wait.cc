#include <thread>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/node.h"

namespace kalvento::ctx {

errs::Error Wait(const Context& c, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 const std::function<bool()>& ready) {
  if (ready()) return {};
  if (errs::Error err = c.Err()) return err;
  if (!c.node() || !c.node()->scope()) {
    cv.wait(lock, ready);
    return {};
  }
  // The wake-up takes the caller's mutex before notifying, so it cannot fall
  // between our check of Err() and the wait. When it runs on this very thread
  // (the context ended while registering, or ready() cancelled it) the mutex
  // is already ours and the loop sees the end without being woken.
  std::mutex* mu = lock.mutex();
  std::thread::id waiter = std::this_thread::get_id();
  for (;;) {
    StopFunc stop = AfterFunc(c, [mu, &cv, waiter] {
      if (std::this_thread::get_id() == waiter) return;
      std::lock_guard guard(*mu);
      cv.notify_all();
    });
    errs::Error result;
    while (!ready()) {
      if ((result = c.Err())) break;
      cv.wait(lock);
    }
    // The wake-up may be blocked on our mutex; stop waits for it to finish.
    lock.unlock();
    stop();
    lock.lock();
    // Another thread may have held the mutex meanwhile and taken what was
    // ready: the caller must find it still so, or wait again.
    if (result) return result;
    if (ready()) return {};
    if (errs::Error err = c.Err()) return err;
  }
}

errs::Error Sleep(const Context& c, std::chrono::nanoseconds d) {
  if (c.WaitFor(d)) return c.Err();
  return {};
}

}  // namespace kalvento::ctx
