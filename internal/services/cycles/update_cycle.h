#pragma once

// The daily update check: the update check of updatecheck once a day.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/services/cycles/cycles.h"
#include "internal/services/updatecheck/update_check.h"

namespace kalvento::cycles {

inline constexpr std::chrono::hours kUpdateCheckPeriod{24};
struct UpdateCycleOptions {
  // None: every pass does nothing, and the cycle still starts and stops.
  // The cycle's check takes it over.
  std::unique_ptr<const integrations::updates::Checker> checker{};
  TimerFactory timer{};               // RealTimer when unset
  std::optional<logx::Logger> log{};  // the process default when unset
};

class UpdateCycle {
 public:
  explicit UpdateCycle(UpdateCycleOptions options);
  UpdateCycle(const UpdateCycle&) = delete;
  UpdateCycle& operator=(const UpdateCycle&) = delete;

  // A check at once, then one a day after the end of the previous one,
  // until c ends. A panic in a check is a failed check; the cycle goes on.
  void Start(const ctx::Context& c);
  void Wait();

  // One check; every outcome is only logged.
  void Once(const ctx::Context& c);

  // The number of the last manifest accepted; 0 before the first.
  std::int64_t Highest() const { return check_.Highest(); }

 private:
  UpdateCycleOptions options_;
  logx::Logger log_;
  updatecheck::UpdateCheck check_;
  // Declared last: its task reads the members above until it is joined.
  PlainCycle cycle_;
};

}  // namespace kalvento::cycles
