#pragma once

// The hand-off flag: the web application marks a sign-in it has just
// completed in its set-up or sign-in view, and the shell takes the mark when
// it decides whether to greet. One mark is taken at most once.

#include <memory>

#include "app/window/window_options.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::app::window {

class Flag {
 public:
  void Mark();
  // Whether a mark was pending; clears it in the same step.
  bool Take();

 private:
  sync::Mutex mu_;
  bool pending_ KV_GUARDED_BY(mu_) = false;
};

// The flag as the page reaches it: window.kalvento.handoff.Flag.
BoundObject BoundFlag(std::shared_ptr<Flag> flag);

}  // namespace kalvento::app::window
