#pragma once

// The generic per-pharmacy cycle: a pass visits every pharmacy with a time
// budget each, and the cycle publishes when each pharmacy's next automatic
// pass will happen, so the freshness badge can warn when data is stale. The
// period may come from the configuration; it is read again at least every
// Recheck while waiting, so a changed period takes effect soon.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/cycles/cycles.h"

namespace kalvento::cycles {

struct FreshnessCycleOptions {
  std::chrono::nanoseconds interval{0};  // 600 s when zero
  std::function<errs::Result<std::chrono::nanoseconds>(const ctx::Context&)> interval_for{};
  std::chrono::nanoseconds recheck{0};  // 60 s when zero
  std::chrono::nanoseconds timeout{0};  // 105 s when zero
  bool start_to_start = false;
  bool start_immediately = false;
  std::function<errs::Result<std::vector<tenant::ID>>(const ctx::Context&)> pharmacies{};
  std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)> refresh{};
  clock::NowFunc now{};  // the system clock when unset
  TimerFactory timer{};  // RealTimer when unset
  std::optional<logx::Logger> log{};
  // The INFO line said once while the installation names no pharmacy yet
  // (see SetupWait); empty: that wait is logged as a failure.
  std::string waiting{};
};

class FreshnessCycle {
 public:
  // Null when pharmacies or refresh is missing.
  static std::unique_ptr<FreshnessCycle> New(FreshnessCycleOptions options);
  ~FreshnessCycle() { Wait(); }
  FreshnessCycle(const FreshnessCycle&) = delete;
  FreshnessCycle& operator=(const FreshnessCycle&) = delete;

  void Start(const ctx::Context& c);
  void Wait();

  // The published next pass of the pharmacy.
  std::optional<clock::Instant> NextFetchAt(const tenant::ID& tenant) const;
  // Twice the current period plus one nanosecond.
  std::chrono::nanoseconds StaleWarningWindow() const;

  // One pass over every pharmacy; the failures of all joined.
  errs::Result<void> Once(const ctx::Context& c);

 private:
  explicit FreshnessCycle(FreshnessCycleOptions options);
  void Loop(const ctx::Context& c);
  bool WaitDue(const ctx::Context& c, std::optional<clock::Instant> previous, bool immediate);
  std::chrono::nanoseconds CurrentInterval(const ctx::Context& c);
  void PublishNext(const ctx::Context& c, clock::Instant at);

  // Whether the failure is the wait for the set-up (said once).
  bool Waiting(const errs::Error& err);

  FreshnessCycleOptions options_;
  logx::Logger log_;
  std::unique_ptr<SetupWait> wait_;
  mutable sync::SharedMutex mu_;
  std::unordered_map<tenant::ID, clock::Instant> next_ KV_GUARDED_BY(mu_);
  std::atomic<std::int64_t> period_ns_;
  // Read and written by the cycle's own task only.
  bool interval_failing_ = false;
  // The last pass found no pharmacy yet: the set-up has not named it.
  bool waiting_for_setup_ = false;
  std::jthread task_;
};

// The nullable forms the composition root uses.
std::optional<clock::Instant> NextFetchAt(const FreshnessCycle* cycle, const tenant::ID& tenant);
std::chrono::nanoseconds StaleWarningWindow(const FreshnessCycle* cycle);

}  // namespace kalvento::cycles
