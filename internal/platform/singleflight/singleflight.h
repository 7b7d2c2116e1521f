#pragma once

// Request coalescing: while the work for a key runs, further requests for the
// same key wait for it and share its outcome instead of running it again.
// Nothing is cached; once the work has ended, the next request runs it anew.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::singleflight {

namespace internal {
struct GroupProbe;
}

// K must be equality-comparable and hashable through std::hash<K>; V may be
// void for work that yields only a fault or none. A default-constructed Group
// is ready to use; it cannot be copied.
template <class K, class V>
class Group {
 public:
  using Work = std::function<errs::Result<V>(const ctx::Context&)>;

  Group() = default;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Runs `work` under `c` on the calling thread, unless work for `key` is
  // running already: then waits for that run and returns its outcome, or the
  // fault of `c` when `c` ends first (the running work is not affected).
  //
  // Work that throws instead of returning still ends its call; every waiter
  // then receives the exception as a PanicError fault, and the exception
  // continues in the caller that ran the work.
  errs::Result<V> Do(const ctx::Context& c, const K& key, const Work& work);

  // Whether work for `key` is running now.
  bool InFlight(const K& key) const;

 private:
  friend struct internal::GroupProbe;

  struct Call {
    sync::Mutex mu;
    sync::CondVar cv;
    bool done KV_GUARDED_BY(mu) = false;
    std::optional<errs::Result<V>> outcome KV_GUARDED_BY(mu);
  };

  void Finish(const K& key, Call& call, errs::Result<V> outcome);

  mutable sync::Mutex mu_;
  std::unordered_map<K, std::shared_ptr<Call>> calls_ KV_GUARDED_BY(mu_);
};

template <class K, class V>
errs::Result<V> Group<K, V>::Do(const ctx::Context& c, const K& key, const Work& work) {
  sync::MutexLock lock(mu_);
  if (auto it = calls_.find(key); it != calls_.end()) {
    std::shared_ptr<Call> call = it->second;
    lock.Unlock();
    sync::MutexLock call_lock(call->mu);
    if (errs::Error err = ctx::Wait(c, call_lock, call->cv,
                                    [&call]() KV_REQUIRES(call->mu) { return call->done; })) {
      return errs::Fail(std::move(err));
    }
    return *call->outcome;
  }
  auto call = std::make_shared<Call>();
  calls_.emplace(key, call);
  lock.Unlock();

  std::optional<errs::Result<V>> outcome;
  try {
    outcome.emplace(work(c));
  } catch (...) {
    // Waiters must not mistake an aborted run for an empty success.
    Finish(key, *call, errs::Fail(errs::FromCurrentException()));
    throw;
  }
  Finish(key, *call, *outcome);
  return std::move(*outcome);
}

template <class K, class V>
void Group<K, V>::Finish(const K& key, Call& call, errs::Result<V> outcome) {
  {
    sync::MutexLock call_lock(call.mu);
    call.outcome.emplace(std::move(outcome));
  }
  // The key goes before the waiters are released, so a request arriving from
  // here on starts a fresh run rather than joining the finished one.
  {
    sync::MutexLock lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end() && it->second.get() == &call) {
      calls_.erase(it);
    }
  }
  {
    sync::MutexLock call_lock(call.mu);
    call.done = true;
  }
  call.cv.NotifyAll();
}

template <class K, class V>
bool Group<K, V>::InFlight(const K& key) const {
  sync::MutexLock lock(mu_);
  return calls_.contains(key);
}

}  // namespace kalvento::singleflight
