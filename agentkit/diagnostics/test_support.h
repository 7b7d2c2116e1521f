#pragma once

// Helpers shared by this component's tests.

#include <mutex>
#include <vector>

#include "agentkit/diagnostics/details.h"

namespace kalvento::agentkit::diagnostics::testing {

// A sink that keeps every event it is handed, from any thread.
class RecordingSink : public Sink {
 public:
  errs::Result<void> CaptureEvent(const Event& event) override {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    return {};
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace kalvento::agentkit::diagnostics::testing
