#include <vector>

#include "internal/platform/ctx/node.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx::internal {

const void* Node::Lookup(const void* key) const {
  for (const Node* n = this; n != nullptr; n = n->parent_.get()) {
    if (n->key_ == key) return n->value_.get();
  }
  return nullptr;
}

std::shared_ptr<Scope> Scope::Make(std::shared_ptr<Scope> parent,
                                   std::optional<SteadyTime> deadline) {
  std::optional<SteadyTime> inherited = parent ? parent->deadline_ : std::nullopt;
  bool own_deadline = deadline && (!inherited || *deadline < *inherited);
  auto scope = std::make_shared<Scope>(parent, own_deadline ? deadline : inherited);
  if (own_deadline && *deadline <= std::chrono::steady_clock::now()) {
    scope->err_ = kDeadlineExceeded;
    scope->cause_ = kDeadlineExceeded;
    return scope;
  }
  if (parent) {
    sync::MutexLock lock(parent->mu_);
    if (parent->err_) {
      scope->err_ = parent->err_;
      scope->cause_ = parent->cause_;
      return scope;
    }
    parent->children_.emplace(scope.get(), scope);
  }
  if (own_deadline) {
    Timer::Instance().Add(scope, *deadline);
    // Ended meanwhile by its parent: the timer entry would only linger.
    if (scope->Err()) Timer::Instance().Remove(scope.get());
  }
  return scope;
}

Scope::~Scope() {
  if (parent_) parent_->Forget(this);
  if (timed_.load()) Timer::Instance().Remove(this);
}

errs::Error Scope::Err() const {
  sync::MutexLock lock(mu_);
  return err_;
}

errs::Error Scope::Cause() const {
  sync::MutexLock lock(mu_);
  return cause_;
}

bool Scope::Finish(const errs::Error& err, const errs::Error& cause,
                   std::vector<std::shared_ptr<Scope>>& children,
                   std::vector<std::shared_ptr<AfterEntry>>& afters) {
  std::unordered_map<const Scope*, std::weak_ptr<Scope>> linked;
  {
    sync::MutexLock lock(mu_);
    if (err_) return false;
    err_ = err;
    cause_ = cause;
    linked.swap(children_);
    for (auto& [key, entry] : afters_) afters.push_back(std::move(entry));
    afters_.clear();
  }
  ended_.NotifyAll();
  if (timed_.load()) Timer::Instance().Remove(this);
  for (auto& [key, weak] : linked) {
    if (auto child = weak.lock()) children.push_back(std::move(child));
  }
  return true;
}

void Scope::End(const errs::Error& err, const errs::Error& cause) {
  std::vector<std::shared_ptr<Scope>> pending;
  std::vector<std::shared_ptr<AfterEntry>> afters;
  const errs::Error why = cause ? cause : err;
  if (!Finish(err, why, pending, afters)) return;
  if (parent_) parent_->Forget(this);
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

void Scope::Forget(const Scope* child) {
  sync::MutexLock lock(mu_);
  children_.erase(child);
}

void Scope::Wait() const {
  sync::MutexLock lock(mu_);
  ended_.Wait(lock, [this]() KV_REQUIRES(mu_) { return static_cast<bool>(err_); });
}

bool Scope::WaitFor(std::chrono::nanoseconds d) const {
  // Saturate, so a wait longer than the clock can count lasts until the end
  // instead of wrapping around into the past.
  const SteadyTime now = std::chrono::steady_clock::now();
  const SteadyTime until = d > SteadyTime::max() - now ? SteadyTime::max() : now + d;
  sync::MutexLock lock(mu_);
  return ended_.WaitUntil(lock, until,
                          [this]() KV_REQUIRES(mu_) { return static_cast<bool>(err_); });
}

bool Scope::AddAfter(const std::shared_ptr<AfterEntry>& entry) {
  sync::MutexLock lock(mu_);
  if (err_) return false;
  afters_.emplace(entry.get(), entry);
  return true;
}

void Scope::RemoveAfter(const AfterEntry* entry) {
  std::shared_ptr<AfterEntry> removed;
  sync::MutexLock lock(mu_);
  auto it = afters_.find(entry);
  if (it == afters_.end()) return;
  removed = std::move(it->second);
  afters_.erase(it);
}

std::size_t Scope::LinkCount() const {
  sync::MutexLock lock(mu_);
  return children_.size() + afters_.size();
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
