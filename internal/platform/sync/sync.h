#pragma once

// The tree's mutexes and their scoped guard. They behave as std::mutex,
// std::shared_mutex and std::unique_lock, and carry the annotations that let
// the compiler check which lock guards which member (see annotations.h).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "internal/platform/sync/annotations.h"

namespace kalvento::sync {

// Marks a lock the caller has already taken in a way the analysis cannot
// follow (contextlock::Mutex::LockContext, a wait that may fail); the guard
// takes it over and releases it.
struct AdoptLock {
  explicit AdoptLock() = default;
};
inline constexpr AdoptLock kAdoptLock{};

class KV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() KV_ACQUIRE() { mu_.lock(); }
  void Unlock() KV_RELEASE() { mu_.unlock(); }
  [[nodiscard]] bool TryLock() KV_TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis the caller holds the lock where it cannot see it (a
  // callback run under the lock). Checks nothing at run time.
  void AssertHeld() const KV_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// A reader-writer lock: Lock for writers, LockShared for readers.
class KV_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() KV_ACQUIRE() { mu_.lock(); }
  void Unlock() KV_RELEASE() { mu_.unlock(); }
  void LockShared() KV_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() KV_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// A number no other call in this process has returned, never zero: it names
// an object among every one of its kind where an address may be reused.
inline std::uint64_t NewSerial() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// p, kept alive by owner, under a count of its own: a thread that keeps it
// and hands out copies moves only that count, never the one owner's other
// holders on other processors move.
template <class T, class Owner>
auto OwnCount(const T* p, Owner owner) {
  return std::shared_ptr<const T>(p, [held = std::move(owner)](const T*) {});
}

// State kept per thread in a few slots, so that threads on different
// processors do not trade one cache line: the slot of the calling thread,
// below kThreadSlots. Threads take the slots in turn as they first ask.
inline constexpr std::size_t kThreadSlots = 16;
inline std::size_t ThreadSlot() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kThreadSlots;
  return slot;
}

// A reader-writer lock for state every request reads and little writes (the
// routes, the read cache): each thread reads under the lock of a slot of its
// own, so readers on two processors do not trade the lock's cache line as
// they would over one shared counter; a writer takes every slot, in order.
class KV_CAPABILITY("mutex") ReadMostlyMutex {
 public:
  ReadMostlyMutex() = default;
  ReadMostlyMutex(const ReadMostlyMutex&) = delete;
  ReadMostlyMutex& operator=(const ReadMostlyMutex&) = delete;

  void Lock() KV_ACQUIRE() {
    for (Slot& s : slots_) s.mu.lock();
  }
  void Unlock() KV_RELEASE() {
    for (Slot& s : slots_) s.mu.unlock();
  }
  void LockShared() KV_ACQUIRE_SHARED() { slots_[ThreadSlot()].mu.lock_shared(); }
  void UnlockShared() KV_RELEASE_SHARED() { slots_[ThreadSlot()].mu.unlock_shared(); }

 private:
  // A cache line each.
  struct alignas(64) Slot {
    std::shared_mutex mu;
  };
  std::array<Slot, kThreadSlots> slots_;
};

// Holds a lock from its construction to the end of its scope. Unlock() gives
// the lock up early and Lock() takes it again; the destructor releases it only
// when held. M is any lock with Lock() and Unlock(): sync::Mutex,
// sync::SharedMutex and sync::ReadMostlyMutex (as writer), contextlock::Mutex.
template <class M>
class KV_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(M& mu) KV_ACQUIRE(mu) : mu_(&mu) { mu.Lock(); }
  // Takes over a lock the caller holds; from here on the analysis counts it
  // as held by the guard.
  ScopedLock(M& mu, AdoptLock) KV_ACQUIRE(mu) : mu_(&mu) {}
  ~ScopedLock() KV_RELEASE() {
    if (held_) mu_->Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void Unlock() KV_RELEASE() {
    mu_->Unlock();
    held_ = false;
  }
  void Lock() KV_ACQUIRE() {
    mu_->Lock();
    held_ = true;
  }
  // The standard's names, so std::condition_variable_any can wait on the
  // guard (a wait with a stop token).
  void unlock() KV_RELEASE() { Unlock(); }
  void lock() KV_ACQUIRE() { Lock(); }

  // Whether the guard holds the lock now (not after Unlock()).
  bool Held() const { return held_; }
  M* mutex() const { return mu_; }

 private:
  M* mu_;
  bool held_ = true;
};

using MutexLock = ScopedLock<Mutex>;
using WriterMutexLock = ScopedLock<SharedMutex>;

// Holds a SharedMutex or ReadMostlyMutex as a reader for its scope.
template <class M = SharedMutex>
class KV_SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(M& mu) KV_ACQUIRE_SHARED(mu) : mu_(mu) { mu.LockShared(); }
  ~ReaderMutexLock() KV_RELEASE() { mu_.UnlockShared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  M& mu_;
};

// A condition variable that waits on a MutexLock. The lock is held on entry
// and on return of every wait. A predicate reading guarded members says so:
//   cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return ready_; });
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void NotifyOne() noexcept { cv_.notify_one(); }
  void NotifyAll() noexcept { cv_.notify_all(); }

  void Wait(MutexLock& lock) {
    Native native(lock);
    cv_.wait(native.lock);
  }
  template <class Pred>
  void Wait(MutexLock& lock, Pred ready) {
    Native native(lock);
    cv_.wait(native.lock, std::move(ready));
  }
  // Returns false when the time ran out first.
  template <class Rep, class Period>
  bool WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d) {
    Native native(lock);
    return cv_.wait_for(native.lock, d) == std::cv_status::no_timeout;
  }
  // Returns ready() at the end: false when the time ran out first.
  template <class Rep, class Period, class Pred>
  bool WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d, Pred ready) {
    Native native(lock);
    return cv_.wait_for(native.lock, d, std::move(ready));
  }
  template <class Clock, class Duration>
  bool WaitUntil(MutexLock& lock, std::chrono::time_point<Clock, Duration> t) {
    Native native(lock);
    return cv_.wait_until(native.lock, t) == std::cv_status::no_timeout;
  }
  template <class Clock, class Duration, class Pred>
  bool WaitUntil(MutexLock& lock, std::chrono::time_point<Clock, Duration> t, Pred ready) {
    Native native(lock);
    return cv_.wait_until(native.lock, t, std::move(ready));
  }

 private:
  // Lends the guard's lock to the standard condition variable for one wait
  // and hands it back held, also when the predicate throws.
  struct Native {
    explicit Native(MutexLock& guard) : lock(guard.mutex()->mu_, std::adopt_lock) {}
    ~Native() { lock.release(); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    std::unique_lock<std::mutex> lock;
  };

  std::condition_variable cv_;
};

}  // namespace kalvento::sync
