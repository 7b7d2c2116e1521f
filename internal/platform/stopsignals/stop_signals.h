#pragma once

// A server without a window ends on SIGINT or SIGTERM. The signals are
// blocked in the creating thread (and so in every thread it starts later)
// and taken by a waiting task, which calls the stop function; later signals
// are taken too, since the stop is already under way. Create it before any
// other thread of the program starts; a signal that reaches a thread a
// linked library started before (with the signals unblocked) is passed on
// to the waiting task by a handler instead of taking its default action.

#include <signal.h>

#include <thread>

#include "internal/platform/ctx/ctx.h"

namespace kalvento::stopsignals {

class StopSignals {
 public:
  explicit StopSignals(ctx::CancelFunc stop);
  // Stops waiting and restores the thread's previous signal mask.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  sigset_t set_{};
  sigset_t previous_{};
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  std::jthread waiter_;
};

}  // namespace kalvento::stopsignals
