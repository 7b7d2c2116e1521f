#pragma once

// The tree behind Context handles. A Node (ctx.h) is one handle's view: its
// value and the Scope that decides when it ends. A Scope holds the end state; it
// keeps its parent Scope alive and is known to the parent only weakly, so a
// scope nobody can observe any more is freed without being cancelled and
// removes itself from its parent.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/watch.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx::internal {

class Scope;

// A scope waiting for its deadline. The raw pointer stays valid while the
// entry is queued: a dying scope takes its entry out (under the timer's lock)
// before its memory goes. Equal deadlines end in the order they were added.
struct TimerEntry {
  SteadyTime when;
  std::uint64_t order = 0;
  std::weak_ptr<Scope> weak;
  Scope* scope = nullptr;

  bool Before(const TimerEntry& other) const {
    return when < other.when || (when == other.when && order < other.order);
  }
};

// One function registered with AfterFunc. Runs at most once; Stop and Run
// race through the state under the entry's own lock.
class AfterEntry {
 public:
  explicit AfterEntry(std::function<void()> fn) : fn_(std::move(fn)) {}
  // The entry's place in its scope's list of waiting functions; guarded by
  // that scope's lock (the analysis cannot name it from here).
  AfterEntry* prev_waiting = nullptr;
  std::shared_ptr<AfterEntry> next_waiting;
  bool waiting = false;

  // Keeps the scope alive while the entry waits on it, so the function still
  // runs when only the stop function is left.
  void set_owner(std::shared_ptr<Scope> owner) {
    sync::MutexLock lock(mu_);
    owner_.swap(owner);  // the old owner goes after the lock is released
  }
  void Run();
  bool Stop();

 private:
  enum class State { kPending, kRunning, kDone, kStopped };
  sync::Mutex mu_;
  sync::CondVar finished_;
  State state_ KV_GUARDED_BY(mu_) = State::kPending;
  std::thread::id runner_;
  std::function<void()> fn_;
  std::shared_ptr<Scope> owner_ KV_GUARDED_BY(mu_);
};

// How Scope::Make treats a deadline. `ahead`: the caller knows the deadline
// lies ahead (it just read the clock), which spares reading it again.
// `passive`: an own deadline stays unarmed until something could wait for
// it (see WithPassiveTimeout).
struct ScopeOptions {
  bool ahead = false;
  bool passive = false;
};

class Scope : public std::enable_shared_from_this<Scope> {
 public:
  // Prefer Make; public only for make_shared. `parent_node` is the node of
  // the context the scope is made under.
  Scope(std::shared_ptr<Scope> parent, std::optional<SteadyTime> deadline,
        std::shared_ptr<Node> parent_node)
      : parent_(std::move(parent)),
        deadline_(deadline),
        handle_(std::move(parent_node), nullptr, nullptr, this) {}
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // A scope under `parent` (null: a root that only ends by cancel) ending at
  // `deadline` when that comes before the parent's. Born ended when the
  // parent has ended or the deadline has passed.
  // The new scope's fields are written before anyone else can see it, which
  // the analysis cannot tell.
  static std::shared_ptr<Scope> Make(std::shared_ptr<Scope> parent,
                                     std::shared_ptr<Node> parent_node,
                                     std::optional<SteadyTime> deadline,
                                     ScopeOptions options = {}) KV_NO_THREAD_SAFETY_ANALYSIS;

  // The node of the context this scope ends, held with the scope in one
  // allocation: a handle to it keeps the scope alive.
  static std::shared_ptr<Node> HandleOf(std::shared_ptr<Scope> scope) {
    Node* node = &scope->handle_;
    return std::shared_ptr<Node>(std::move(scope), node);
  }

  errs::Error Err() const;
  // Why the scope ended: the cause given to End, else its Err().
  errs::Error Cause() const;
  std::optional<SteadyTime> deadline() const { return deadline_; }

  // Ends this scope and every descendant with `err` and `cause` (absent:
  // `err` itself), then runs their AfterFuncs on the calling thread. Later
  // calls do nothing.
  void End(const errs::Error& err, const errs::Error& cause = {});

  void Wait() const;
  bool WaitFor(std::chrono::nanoseconds d) const;

  // Hands a passive scope to its parent and to the timer, once: from now on
  // something may wait for its end without asking Err(). The parent's
  // fields it links under the parent's lock are the analysis's blind spot.
  void Arm() const KV_NO_THREAD_SAFETY_ANALYSIS;

  // Queues the entry; false when the scope has already ended.
  bool AddAfter(const std::shared_ptr<AfterEntry>& entry);
  void RemoveAfter(AfterEntry* entry);

  // Live children plus queued AfterFuncs: what this scope keeps track of.
  std::size_t LinkCount() const;

 private:
  friend class Timer;

  // Marks the scope ended and hands over what it tracked. False when it had
  // ended already.
  bool Finish(const errs::Error& err, const errs::Error& cause,
              std::vector<std::shared_ptr<Scope>>& children,
              std::vector<std::shared_ptr<AfterEntry>>& afters);
  void Forget(Scope* child);
  // Marks the scope ended; the caller holds mu_.
  void SetEnded(const errs::Error& err, const errs::Error& cause) KV_REQUIRES(mu_);
  // Links and unlinks a child; the caller holds mu_, which guards the
  // child's sibling fields.
  void LinkChild(Scope* child) KV_REQUIRES(mu_);
  void UnlinkChild(Scope* child) KV_REQUIRES(mu_);

  const std::shared_ptr<Scope> parent_;
  const std::optional<SteadyTime> deadline_;
  Node handle_;

  mutable sync::Mutex mu_;
  mutable sync::CondVar ended_cv_;
  errs::Error err_ KV_GUARDED_BY(mu_);
  errs::Error cause_ KV_GUARDED_BY(mu_);
  // Set once err_ is, never cleared: a live scope answers Err() without
  // its lock (nearly every call), an ended one reads err_, which no longer
  // changes.
  std::atomic<bool> ended_{false};
  // The live children, linked through their sibling fields, and the queued
  // AfterFuncs: lists threaded through the members themselves, so that
  // linking a child or a function allocates nothing. A child's sibling
  // fields are guarded by its parent's mu_.
  Scope* first_child_ KV_GUARDED_BY(mu_) = nullptr;
  Scope* prev_sibling_ = nullptr;
  Scope* next_sibling_ = nullptr;
  // Written under the parent's lock; read without it only by the scope's
  // destructor, which skips the parent's lock once the scope was unlinked
  // (nobody can link it again then).
  std::atomic<bool> linked_{false};
  std::shared_ptr<AfterEntry> first_after_ KV_GUARDED_BY(mu_);

  // Guarded by the timer's lock; `timed_` may be read without it to skip
  // the timer when the scope never had a deadline entry.
  std::size_t timer_slot_ = 0;  // the entry's place in the timer's heap
  std::atomic<bool> timed_{false};
  // A scope with an own deadline, neither linked into its parent nor
  // handed to the timer: Err() asks the parent and compares the deadline
  // with the clock until Arm() clears it.
  mutable std::atomic<bool> passive_{false};
};

// The one process-wide thread that ends scopes whose deadline passes, so
// their AfterFuncs run even when nobody asks Err().
//
// It is the only hidden timer of the system and the only process-wide state
// of this component, kept because a deadline is part of a context, which is
// passed everywhere, and must fire without an owner to ask it. It reads only
// the steady clock and decides nothing but when a deadline has passed. Every
// other timer, clock, sleep and random source is injected by whoever owns it
// (as a function value in its options), so tests control them; add none
// here.
class Timer {
 public:
  static Timer& Instance();
  ~Timer();

  void Add(const std::shared_ptr<Scope>& scope, SteadyTime when);
  void Remove(Scope* scope);
  // Queues and takes out a Watch (see ctx.h).
  void AddWatch(Watch* watch);
  bool StopWatch(Watch* watch);

 private:
  Timer() = default;
  void Loop();
  // The heap of waiting deadlines, earliest first, each scope knowing its
  // entry's slot: adding and removing one allocates nothing once the heap
  // has grown to the number of deadlines that wait at once.
  void Place(std::size_t slot, TimerEntry entry) KV_REQUIRES(mu_);
  void SiftUp(std::size_t slot, TimerEntry entry) KV_REQUIRES(mu_);
  void SiftDown(std::size_t slot, TimerEntry entry) KV_REQUIRES(mu_);
  // Takes the entry at slot out of the heap.
  TimerEntry Take(std::size_t slot) KV_REQUIRES(mu_);
  // Starts the thread, or wakes it when `when` comes before its wake-up.
  void WakeFor(SteadyTime when) KV_REQUIRES(mu_);
  void UnlinkWatch(Watch* watch) KV_REQUIRES(mu_);
  // Takes the first watch out of the queue to run it.
  Watch* TakeFirstWatch() KV_REQUIRES(mu_);

  sync::Mutex mu_;
  sync::CondVar changed_;
  std::vector<TimerEntry> due_ KV_GUARDED_BY(mu_);
  std::uint64_t added_ KV_GUARDED_BY(mu_) = 0;
  // When the thread wakes next by itself (max: only when told). A deadline
  // at or after it needs no wake-up: nearly every request adds one later
  // than those already waiting, and a wake-up per request costs the thread
  // a switch.
  SteadyTime wake_at_ KV_GUARDED_BY(mu_) = SteadyTime::max();
  bool stopping_ KV_GUARDED_BY(mu_) = false;
  // The waiting watches, earliest first (equal ones in the order they
  // came), linked through their own fields; signalled when one has run.
  Watch* first_watch_ KV_GUARDED_BY(mu_) = nullptr;
  Watch* last_watch_ KV_GUARDED_BY(mu_) = nullptr;
  sync::CondVar watch_ran_;
  std::thread thread_;
};

}  // namespace kalvento::ctx::internal
