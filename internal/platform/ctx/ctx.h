#pragma once

// Cancellation contexts: a cheap, copyable handle to a node in a tree of
// contexts. A context ends when it is cancelled, when its deadline passes or
// when its parent ends; it then reports one of the two identity sentinels
// kCanceled or kDeadlineExceeded. Values ride along with typed keys.
//
// Every blocking call takes a Context first. Code that waits on its own
// condition variable uses Wait() (wait.h); code that must abort blocking I/O
// (a socket, a database query) registers an AfterFunc.
//
// Deadlines are ended by one process-wide timer thread, started on the first
// deadline; it is the system's only hidden timer. Every other clock, sleep,
// timer and random source is injected by its owner.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/platform/errs/errs.h"

namespace kalvento::ctx {

inline const errs::Error kCanceled = errs::New("context canceled");
inline const errs::Error kDeadlineExceeded = errs::New("context deadline exceeded");

using SteadyTime = std::chrono::steady_clock::time_point;

namespace internal {
class Node;
class Scope;
class AfterEntry;
}  // namespace internal

// Identity of a context value. Declare one per value kind, e.g.
//   inline const ctx::Key<Session> kSessionKey;
template <class T>
class Key {
 public:
  constexpr Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

class Context {
 public:
  // Background: never ends, no deadline, no values.
  Context();

  // The reason the context ended (kCanceled or kDeadlineExceeded), or the
  // absent error while it is live.
  errs::Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The earliest deadline of this context and its ancestors, if any.
  std::optional<SteadyTime> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks until the context ends or `d` has passed; true when it ended.
  bool WaitFor(std::chrono::nanoseconds d) const;

  // The value stored under `key` by WithValue on this context or an
  // ancestor, nearest first; nullptr when there is none.
  template <class T>
  const T* Value(const Key<T>& key) const {
    return static_cast<const T*>(LookupValue(&key));
  }

  const std::shared_ptr<internal::Node>& node() const { return node_; }
  explicit Context(std::shared_ptr<internal::Node> node) : node_(std::move(node)) {}

 private:
  const void* LookupValue(const void* key) const;
  std::shared_ptr<internal::Node> node_;
};

Context Background();

// Ends the context it came from (and its descendants) with kCanceled. Safe to
// call several times and from any thread; later calls do nothing.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

// Like WithDeadline, but nothing is armed to end the context when the
// deadline passes until something could wait for that end: an AfterFunc, a
// Wait, or a cancellable context made below it arms the deadline; until
// then Err() compares it with the clock. For work that usually finishes
// without waiting on anything, which would otherwise register and remove a
// timer entry in vain. It ends with its parent or its deadline; dropping it
// releases it.
Context WithPassiveTimeout(const Context& parent, std::chrono::nanoseconds timeout);

// A context that carries the parent's values but never ends and has no
// deadline.
Context WithoutCancel(const Context& parent);

namespace internal {

// One handle's view of the tree: its value and the scope that decides when
// it ends. The scope either holds the node (the context it ends) or is one
// of its ancestors', which the parent link keeps alive.
class Node {
 public:
  Node(std::shared_ptr<Node> parent, const void* key, const void* value, Scope* scope)
      : parent_(std::move(parent)), key_(key), value_(value), scope_(scope) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const void* Lookup(const void* key) const;
  // Null for a context that cannot end.
  Scope* scope() const { return scope_; }

 private:
  std::shared_ptr<Node> parent_;
  const void* key_;
  const void* value_;
  Scope* scope_;
};

// A node that holds its value itself: one allocation per WithValue.
template <class T>
class ValueNode final : public Node {
 public:
  ValueNode(const std::shared_ptr<Node>& parent, const void* key, T value)
      : Node(parent, key, &value_, parent ? parent->scope() : nullptr), value_(std::move(value)) {}

 private:
  const T value_;
};

}  // namespace internal

template <class T>
Context WithValue(const Context& parent, const Key<T>& key, T value) {
  return Context(std::make_shared<internal::ValueNode<T>>(parent.node(), &key, std::move(value)));
}

// Runs `fn` once when `c` ends: on the thread that ends it (the canceller or
// the deadline timer), or at once on the calling thread when `c` has already
// ended. Never runs for a context that cannot end. The returned stop function
// prevents a run that has not started and returns true; when `fn` is running
// on another thread it waits for it to finish and returns false. Do not end
// a context while holding a lock that one of its AfterFuncs takes. `fn` must
// not throw: it runs inside whoever ends the context, and an exception
// escaping it ends the process.
using StopFunc = std::function<bool()>;
StopFunc AfterFunc(const Context& c, std::function<void()> fn);

// The cancel and stop functions as values of their own, for the paths that
// make a context or an AfterFunc per request: a CancelFunc or StopFunc keeps
// its reference to the context in memory of its own (std::function holds no
// reference-counted capture in place), these hold it in themselves. They do
// what the functions they stand for do; a default-made one does nothing (a
// Stopper then answers false).
class Canceller {
 public:
  Canceller() = default;
  explicit Canceller(std::weak_ptr<internal::Scope> scope) : scope_(std::move(scope)) {}
  void operator()() const;

 private:
  std::weak_ptr<internal::Scope> scope_;
};

class Stopper {
 public:
  Stopper() = default;
  explicit Stopper(std::shared_ptr<internal::AfterEntry> entry) : entry_(std::move(entry)) {}
  bool operator()() const;

 private:
  std::shared_ptr<internal::AfterEntry> entry_;
};

// WithCancel, WithTimeout and AfterFunc with those values.
std::pair<Context, Canceller> WithCancelHeld(const Context& parent);
std::pair<Context, Canceller> WithTimeoutHeld(const Context& parent,
                                              std::chrono::nanoseconds timeout);
Stopper AfterFuncHeld(const Context& c, std::function<void()> fn);

// Sleeps for `d` unless the context ends first; returns its Err() then.
errs::Error Sleep(const Context& c, std::chrono::nanoseconds d);

}  // namespace kalvento::ctx
