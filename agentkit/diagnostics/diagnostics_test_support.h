#pragma once

// Helpers shared by this component's tests.

#include <mutex>
#include <vector>

#include "agentkit/diagnostics/details.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::agentkit::diagnostics::testing {

// A sink that keeps every event it is handed, from any thread.
class RecordingSink : public Sink {
 public:
  errs::Result<void> CaptureEvent(const Event& event) override {
    sync::MutexLock lock(mu_);
    events_.push_back(event);
    return {};
  }
  void Close() override {
    sync::MutexLock lock(mu_);
    ++closed_;
  }
  std::vector<Event> events() {
    sync::MutexLock lock(mu_);
    return events_;
  }
  int closed() {
    sync::MutexLock lock(mu_);
    return closed_;
  }

 private:
  sync::Mutex mu_;
  std::vector<Event> events_ KV_GUARDED_BY(mu_);
  int closed_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento::agentkit::diagnostics::testing
