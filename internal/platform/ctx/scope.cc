#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "internal/platform/ctx/node.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx::internal {
namespace {

// The steady clock's coarse reading lags the precise one by at most a tick
// (it is the time of the last one) and costs a fraction of it; twice the
// tick leaves room for a tick taken late.
std::chrono::nanoseconds CoarseMargin() {
  timespec res{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return std::chrono::nanoseconds::max();
  return 2 * (std::chrono::seconds(res.tv_sec) + std::chrono::nanoseconds(res.tv_nsec));
}

// Whether the steady clock has reached `when`. A passive deadline is asked
// about on nearly every step of a request, and nearly always lies further
// ahead than the coarse clock's margin, which then answers alone.
bool Reached(SteadyTime when) {
  static const std::chrono::nanoseconds margin = CoarseMargin();
  timespec coarse{};
  if (margin != std::chrono::nanoseconds::max() &&
      clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) == 0) {
    const SteadyTime lagging(std::chrono::seconds(coarse.tv_sec) +
                             std::chrono::nanoseconds(coarse.tv_nsec));
    if (when - lagging > margin) return false;
  }
  return std::chrono::steady_clock::now() >= when;
}

}  // namespace

const void* Node::Lookup(const void* key) const {
  for (const Node* n = this; n != nullptr; n = n->parent_.get()) {
    if (n->key_ == key) return n->value_;
  }
  return nullptr;
}

std::shared_ptr<Scope> Scope::Make(std::shared_ptr<Scope> parent, std::shared_ptr<Node> parent_node,
                                   std::optional<SteadyTime> deadline, ScopeOptions options) {
  std::optional<SteadyTime> inherited = parent ? parent->deadline_ : std::nullopt;
  bool own_deadline = deadline && (!inherited || *deadline < *inherited);
  auto scope =
      std::make_shared<Scope>(parent, own_deadline ? deadline : inherited, std::move(parent_node));
  if (own_deadline && !options.ahead && *deadline <= std::chrono::steady_clock::now()) {
    scope->SetEnded(kDeadlineExceeded, kDeadlineExceeded);
    return scope;
  }
  if (own_deadline && options.passive) {
    // Neither linked into the parent nor timed until armed: Err() asks the
    // parent and the clock itself, and a scope nobody waits on costs the
    // parent's lock nothing.
    if (parent && parent->ended_.load(std::memory_order_acquire)) {
      sync::MutexLock lock(parent->mu_);
      scope->SetEnded(parent->err_, parent->cause_);
      return scope;
    }
    scope->passive_.store(true, std::memory_order_relaxed);
    return scope;
  }
  if (parent) {
    // A child could wait for its parent's end: the parent's deadline must
    // come by itself from now on.
    parent->Arm();
    sync::MutexLock lock(parent->mu_);
    if (parent->err_) {
      scope->SetEnded(parent->err_, parent->cause_);
      return scope;
    }
    parent->LinkChild(scope.get());
  }
  if (own_deadline) {
    Timer::Instance().Add(scope, *deadline);
    // Ended meanwhile by its parent: the timer entry would only linger.
    if (scope->Err()) Timer::Instance().Remove(scope.get());
  }
  return scope;
}

void Scope::Arm() const {
  if (!passive_.load(std::memory_order_relaxed) || !passive_.exchange(false)) return;
  if (ended_.load(std::memory_order_acquire)) return;
  auto self = std::const_pointer_cast<Scope>(shared_from_this());
  if (parent_) {
    // From now on the parent's end reaches this scope as any child's does.
    parent_->Arm();
    errs::Error err;
    errs::Error cause;
    {
      sync::MutexLock lock(parent_->mu_);
      if (parent_->err_) {
        err = parent_->err_;
        cause = parent_->cause_;
      } else {
        parent_->LinkChild(self.get());
      }
    }
    if (err) return self->End(err, cause);
  }
  Timer::Instance().Add(self, *deadline_);
  // Ended meanwhile: the timer entry would only linger.
  if (ended_.load(std::memory_order_acquire)) Timer::Instance().Remove(self.get());
}

Scope::~Scope() {
  // Unlinked one by one: a long list released as a chain would recurse.
  std::shared_ptr<AfterEntry> waiting = std::move(first_after_);
  while (waiting) waiting = std::move(waiting->next_waiting);
  // Once unlinked (by its own end or its parent's) the scope is nothing
  // the parent could still reach.
  if (parent_ && linked_.load(std::memory_order_acquire)) parent_->Forget(this);
  if (timed_.load()) Timer::Instance().Remove(this);
}

errs::Error Scope::Err() const {
  if (!ended_.load(std::memory_order_acquire)) {
    if (!passive_.load(std::memory_order_relaxed)) return errs::Error();
    // What the parent's end or the timer would have done by now. Ending is
    // safe from any thread, and a scope reached through a live handle is
    // alive.
    auto* self = const_cast<Scope*>(this);
    if (errs::Error err = parent_ ? parent_->Err() : errs::Error()) {
      self->End(err, parent_->Cause());
    } else if (Reached(*deadline_)) {
      self->End(kDeadlineExceeded);
    } else {
      return errs::Error();
    }
  }
  sync::MutexLock lock(mu_);
  return err_;
}

void Scope::SetEnded(const errs::Error& err, const errs::Error& cause) {
  err_ = err;
  cause_ = cause;
  ended_.store(true, std::memory_order_release);
}

// The sibling fields belong to the parent's lock, which the caller holds.
void Scope::LinkChild(Scope* child) KV_NO_THREAD_SAFETY_ANALYSIS {
  child->next_sibling_ = first_child_;
  child->prev_sibling_ = nullptr;
  if (first_child_ != nullptr) first_child_->prev_sibling_ = child;
  first_child_ = child;
  child->linked_.store(true, std::memory_order_relaxed);
}

void Scope::UnlinkChild(Scope* child) KV_NO_THREAD_SAFETY_ANALYSIS {
  if (!child->linked_.load(std::memory_order_relaxed)) return;
  if (child->prev_sibling_ != nullptr) {
    child->prev_sibling_->next_sibling_ = child->next_sibling_;
  } else {
    first_child_ = child->next_sibling_;
  }
  if (child->next_sibling_ != nullptr) child->next_sibling_->prev_sibling_ = child->prev_sibling_;
  child->prev_sibling_ = nullptr;
  child->next_sibling_ = nullptr;
  // Last: a destructor that sees it cleared frees the child at once.
  child->linked_.store(false, std::memory_order_release);
}

errs::Error Scope::Cause() const {
  if (!Err()) return errs::Error();
  sync::MutexLock lock(mu_);
  return cause_;
}

bool Scope::Finish(const errs::Error& err, const errs::Error& cause,
                   std::vector<std::shared_ptr<Scope>>& children,
                   std::vector<std::shared_ptr<AfterEntry>>& afters) {
  const std::size_t first = afters.size();
  {
    sync::MutexLock lock(mu_);
    if (err_) return false;
    SetEnded(err, cause);
    // A child being destroyed waits on this lock to unlink itself while
    // it is linked, so its memory stays valid until UnlinkChild clears
    // that; it is skipped when nobody holds it any more.
    while (first_child_ != nullptr) {
      Scope* child = first_child_;
      std::shared_ptr<Scope> held = child->weak_from_this().lock();
      UnlinkChild(child);
      if (held) children.push_back(std::move(held));
    }
    // The list's fields belong to this lock, which a Stop racing this end
    // takes to unlink its entry.
    std::shared_ptr<AfterEntry> waiting = std::move(first_after_);
    while (waiting) {
      std::shared_ptr<AfterEntry> next = std::move(waiting->next_waiting);
      waiting->prev_waiting = nullptr;
      waiting->waiting = false;
      afters.push_back(std::move(waiting));
      waiting = std::move(next);
    }
  }
  // Handed over in the order they were queued (the list holds the newest
  // first).
  std::reverse(afters.begin() + static_cast<std::ptrdiff_t>(first), afters.end());
  ended_cv_.NotifyAll();
  if (timed_.load()) Timer::Instance().Remove(this);
  return true;
}

void Scope::End(const errs::Error& err, const errs::Error& cause) {
  std::vector<std::shared_ptr<Scope>> pending;
  std::vector<std::shared_ptr<AfterEntry>> afters;
  const errs::Error why = cause ? cause : err;
  if (!Finish(err, why, pending, afters)) return;
  // A passive scope never armed was never linked: its parent's lock is
  // spared (one armed meanwhile unlinks itself as it goes).
  if (parent_ && linked_.load(std::memory_order_acquire)) parent_->Forget(this);
  // Descendants end with the same reason; a loop rather than recursion so a
  // deep tree cannot exhaust the stack.
  while (!pending.empty()) {
    std::shared_ptr<Scope> next = std::move(pending.back());
    pending.pop_back();
    next->Finish(err, why, pending, afters);
  }
  // Only now, with the whole subtree ended, do the functions run.
  for (const auto& entry : afters) entry->Run();
}

void Scope::Forget(Scope* child) {
  sync::MutexLock lock(mu_);
  UnlinkChild(child);
}

void Scope::Wait() const {
  Arm();
  sync::MutexLock lock(mu_);
  ended_cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return static_cast<bool>(err_); });
}

bool Scope::WaitFor(std::chrono::nanoseconds d) const {
  // Saturate, so a wait longer than the clock can count lasts until the end
  // instead of wrapping around into the past.
  const SteadyTime now = std::chrono::steady_clock::now();
  const SteadyTime until = d > SteadyTime::max() - now ? SteadyTime::max() : now + d;
  Arm();
  sync::MutexLock lock(mu_);
  return ended_cv_.WaitUntil(lock, until,
                             [this]() KV_REQUIRES(mu_) { return static_cast<bool>(err_); });
}

bool Scope::AddAfter(const std::shared_ptr<AfterEntry>& entry) {
  Arm();
  sync::MutexLock lock(mu_);
  if (err_) return false;
  entry->next_waiting = std::move(first_after_);
  if (entry->next_waiting) entry->next_waiting->prev_waiting = entry.get();
  entry->prev_waiting = nullptr;
  entry->waiting = true;
  first_after_ = entry;
  return true;
}

void Scope::RemoveAfter(AfterEntry* entry) {
  // Released after the lock: the last reference may be the list's.
  std::shared_ptr<AfterEntry> removed;
  sync::MutexLock lock(mu_);
  if (!entry->waiting) return;
  std::shared_ptr<AfterEntry> next = std::move(entry->next_waiting);
  if (next) next->prev_waiting = entry->prev_waiting;
  if (entry->prev_waiting != nullptr) {
    removed = std::move(entry->prev_waiting->next_waiting);
    entry->prev_waiting->next_waiting = std::move(next);
  } else {
    removed = std::move(first_after_);
    first_after_ = std::move(next);
  }
  entry->prev_waiting = nullptr;
  entry->waiting = false;
}

std::size_t Scope::LinkCount() const KV_NO_THREAD_SAFETY_ANALYSIS {
  sync::MutexLock lock(mu_);
  std::size_t n = 0;
  for (const Scope* c = first_child_; c != nullptr; c = c->next_sibling_) ++n;
  for (const AfterEntry* a = first_after_.get(); a != nullptr; a = a->next_waiting.get()) ++n;
  return n;
}

namespace {

// A function that escapes with an exception has broken the canceller's
// thread (or the timer's); there is no caller that could handle it.
void Invoke(const std::function<void()>& fn) noexcept { fn(); }

}  // namespace

void AfterEntry::Run() {
  std::function<void()> fn;
  {
    sync::MutexLock lock(mu_);
    if (state_ != State::kPending) return;
    state_ = State::kRunning;
    runner_ = std::this_thread::get_id();
    fn = std::move(fn_);
  }
  Invoke(fn);
  fn = nullptr;
  std::shared_ptr<Scope> owner;
  {
    sync::MutexLock lock(mu_);
    state_ = State::kDone;
    owner = std::move(owner_);
  }
  finished_.NotifyAll();
}

bool AfterEntry::Stop() {
  std::function<void()> fn;
  std::shared_ptr<Scope> owner;
  {
    sync::MutexLock lock(mu_);
    switch (state_) {
      case State::kPending:
        state_ = State::kStopped;
        fn = std::move(fn_);
        owner = std::move(owner_);
        break;
      case State::kRunning:
        // From inside the function itself waiting would never end.
        if (runner_ != std::this_thread::get_id()) {
          finished_.Wait(lock, [this]() KV_REQUIRES(mu_) { return state_ == State::kDone; });
        }
        return false;
      case State::kDone:
      case State::kStopped:
        return false;
    }
  }
  if (owner) owner->RemoveAfter(this);
  return true;
}

}  // namespace kalvento::ctx::internal
