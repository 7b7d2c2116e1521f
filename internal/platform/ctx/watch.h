#pragma once

// Acting on a deadline without arming it: a passive deadline that can also
// be cancelled, and a watch that runs a function at a moment on the deadline
// timer's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "internal/platform/ctx/ctx.h"

namespace kalvento::ctx {

namespace internal {
class Timer;
}  // namespace internal

// WithPassiveTimeout with a canceller: the context also ends when that is
// called, as one of WithTimeout's does.
std::pair<Context, Canceller> WithPassiveTimeoutHeld(const Context& parent,
                                                     std::chrono::nanoseconds timeout);

// Runs `fn` once at `when` on the deadline timer's thread, unless stopped
// before: for work that must be acted on at its deadline even while it waits
// on nothing, under a passive deadline that would end only once asked. A
// watch allocates nothing (a function of two references is held in place)
// and touches no context: making and stopping one is a turn of the timer's
// lock each, where a deadline's AfterFunc links an entry into its context,
// the context into its parent and the deadline into the timer, and takes
// them all out again. The watch stays where it was made (it is linked into
// the timer's queue) until stopped.
//
// Stop, also run by the destructor, prevents a run that has not started and
// answers true; while `fn` runs it waits for it to finish (unless called
// from `fn` itself) and answers false. `fn` must not throw; it may end
// contexts.
class Watch {
 public:
  Watch(SteadyTime when, std::function<void()> fn);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool Stop();

 private:
  friend class internal::Timer;
  enum class State : std::uint8_t { kWaiting, kRunning, kDone };

  // The links belong to the timer's lock, as do the changes of state_;
  // kDone is its last, after which the timer no longer touches the watch.
  const SteadyTime when_;
  std::function<void()> fn_;
  Watch* prev_ = nullptr;
  Watch* next_ = nullptr;
  std::atomic<State> state_{State::kDone};
};

}  // namespace kalvento::ctx
