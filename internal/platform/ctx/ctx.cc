/*
 * Implements the context handles on top of Scope, which decides when a context ends, and Node,
 * which links a handle to its parent and its values. The With functions make a scope under the
 * parent's and return a handle to it, mostly paired with a cancel function that refers to the
 * scope weakly. Queries go through the handle's node to its scope, and a missing node or scope
 * means a context that cannot end.
 */
#include "internal/platform/ctx/ctx.h"

#include <limits>

#include "internal/platform/ctx/cause.h"
#include "internal/platform/ctx/node.h"
#include "internal/platform/ctx/watch.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx {
namespace {

using internal::Scope;

Scope* RawScopeOf(const Context& c) { return c.node() ? c.node()->scope() : nullptr; }

// Turns the node's plain pointer into shared ownership, for callers that must hold on to the
// scope.
std::shared_ptr<Scope> ScopeOf(const Context& c) {
  Scope* scope = RawScopeOf(c);
  return scope ? scope->shared_from_this() : nullptr;
}

// A new scope under the parent context.
std::shared_ptr<Scope> MakeUnder(const Context& parent, std::optional<SteadyTime> deadline,
                                 internal::ScopeOptions options = {}) {
  // Passes both links: the parent's scope, which is null under a context that cannot end, and the
  // parent's node, through which values are found.
  return Scope::Make(ScopeOf(parent), parent.node(), deadline, options);
}

Context Handle(std::shared_ptr<Scope> scope) { return Context(Scope::HandleOf(std::move(scope))); }

std::pair<Context, Canceller> WithScope(const Context& parent, std::optional<SteadyTime> deadline,
                                        internal::ScopeOptions options = {}) {
  auto scope = MakeUnder(parent, deadline, options);
  // Weak, so a context dropped by everyone else is not kept alive by the
  // cancel function that nobody called.
  Canceller cancel{std::weak_ptr<Scope>(scope)};
  // The weak reference had to be taken before this line, because the move leaves scope empty.
  return {Handle(std::move(scope)), std::move(cancel)};
}

std::pair<Context, CancelFunc> AsFunction(std::pair<Context, Canceller> made) {
  return {std::move(made.first), CancelFunc(std::move(made.second))};
}

// Saturated, so a huge timeout means "no time limit" instead of wrapping
// around into the past.
SteadyTime DeadlineIn(SteadyTime now, std::chrono::nanoseconds timeout) {
  // Compares against the room left before the maximum, since adding first could overflow. With 100
  // ticks of room, a timeout of 150 gives the maximum and one of 40 gives now + 40. A negative
  // timeout gives a moment already past.
  return timeout > SteadyTime::max() - now ? SteadyTime::max() : now + timeout;
}

}  // namespace

Context::Context() = default;

Context Background() { return Context(); }

errs::Error Context::Err() const {
  auto* scope = node_ ? node_->scope() : nullptr;
  return scope ? scope->Err() : errs::Error();
}

std::optional<SteadyTime> Context::Deadline() const {
  auto* scope = node_ ? node_->scope() : nullptr;
  return scope ? scope->deadline() : std::nullopt;
}

void Context::Wait() const {
  if (auto* scope = node_ ? node_->scope() : nullptr) return scope->Wait();
  // A context that cannot end: block for good, as its contract says.
  sync::Mutex mu;
  sync::CondVar never;
  sync::MutexLock lock(mu);
  // The predicate is never true, so a spurious wake-up goes straight back to waiting.
  never.Wait(lock, [] { return false; });
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  if (auto* scope = node_ ? node_->scope() : nullptr) return scope->WaitFor(d);
  // A zero or negative duration returns false at once.
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
  return false;
}

const void* Context::LookupValue(const void* key) const {
  return node_ ? node_->Lookup(key) : nullptr;
}

void Canceller::operator()() const {
  // When the scope is already gone there is nothing left to end, and the call does nothing.
  if (auto s = scope_.lock()) s->End(kCanceled);
}

bool Stopper::operator()() const { return entry_ != nullptr && entry_->Stop(); }

std::pair<Context, Canceller> WithCancelHeld(const Context& parent) {
  return WithScope(parent, std::nullopt);
}

std::pair<Context, Canceller> WithTimeoutHeld(const Context& parent,
                                              std::chrono::nanoseconds timeout) {
  const SteadyTime now = std::chrono::steady_clock::now();
  // A positive timeout lies ahead of the clock just read.
  return WithScope(parent, DeadlineIn(now, timeout),
                   {.ahead = timeout > std::chrono::nanoseconds::zero()});
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return AsFunction(WithCancelHeld(parent));
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  return AsFunction(WithScope(parent, deadline));
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout) {
  return AsFunction(WithTimeoutHeld(parent, timeout));
}

Context WithPassiveTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  const SteadyTime now = std::chrono::steady_clock::now();
  // A zero or negative timeout leaves `ahead` false, because its deadline is not later than the
  // clock reading above.
  return Handle(MakeUnder(parent, DeadlineIn(now, timeout),
                          {.ahead = timeout > std::chrono::nanoseconds::zero(), .passive = true}));
}

std::pair<Context, Canceller> WithPassiveTimeoutHeld(const Context& parent,
                                                     std::chrono::nanoseconds timeout) {
  const SteadyTime now = std::chrono::steady_clock::now();
  return WithScope(parent, DeadlineIn(now, timeout),
                   {.ahead = timeout > std::chrono::nanoseconds::zero(), .passive = true});
}

// The timer is given this object's address, so the watch must stay in place until it is done or
// stopped. Registration comes after both members are set, as the timer may use them from then on.
Watch::Watch(SteadyTime when, std::function<void()> fn) : when_(when), fn_(std::move(fn)) {
  internal::Timer::Instance().AddWatch(this);
}

// A watch stopped or run already is left alone: nothing more to take out.
Watch::~Watch() {
  if (state_.load(std::memory_order_acquire) != State::kDone) Stop();
}

bool Watch::Stop() { return internal::Timer::Instance().StopWatch(this); }

// The null scope is what makes the context endless, while the parent node keeps inherited values
// reachable.
Context WithoutCancel(const Context& parent) {
  return Context(std::make_shared<internal::Node>(parent.node(), nullptr, nullptr, nullptr));
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto scope = MakeUnder(parent, std::nullopt);
  // Holds the scope weakly, as WithScope does, so an unused cancel function does not keep a
  // dropped context alive. The context's own fault is kCanceled whatever the cause says.
  CancelCauseFunc cancel = [weak = std::weak_ptr<Scope>(scope)](const errs::Error& cause) {
    if (auto s = weak.lock()) s->End(kCanceled, cause);
  };
  return {Handle(std::move(scope)), std::move(cancel)};
}

errs::Error Cause(const Context& c) {
  auto* scope = RawScopeOf(c);
  return scope ? scope->Cause() : errs::Error();
}

Stopper AfterFuncHeld(const Context& c, std::function<void()> fn) {
  auto entry = std::make_shared<internal::AfterEntry>(std::move(fn));
  if (auto scope = ScopeOf(c)) {
    // The owner is set before the entry is added, because another thread may end the scope as soon
    // as the entry is in it.
    entry->set_owner(scope);
    // A refused entry will not be run by the scope, so it is detached and run here on the calling
    // thread, before the Stopper exists.
    if (!scope->AddAfter(entry)) {
      entry->set_owner(nullptr);
      entry->Run();
    }
  }
  // With no scope the entry was neither added nor run, and the Stopper is then its only holder.
  return Stopper(std::move(entry));
}

// The Stopper becomes the target of the returned std::function, so both forms stop the same entry.
StopFunc AfterFunc(const Context& c, std::function<void()> fn) {
  return AfterFuncHeld(c, std::move(fn));
}

}  // namespace kalvento::ctx
