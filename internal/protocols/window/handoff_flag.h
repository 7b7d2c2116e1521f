#pragma once

// The hand-off flag: the web application marks a sign-in it has just
// completed in its set-up or sign-in view, and the shell takes the mark when
// it decides whether to greet. One mark is taken at most once.

#include <memory>

#include "internal/platform/sync/sync.h"
#include "internal/protocols/window/window_options.h"

namespace kalvento::window {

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

}  // namespace kalvento::window
