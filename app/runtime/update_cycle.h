#pragma once

// The daily update check: asks the update service whether a newer release
// is offered and reports it in the process log. It remembers the highest
// manifest number it accepted, so a service cannot later offer an older
// manifest unnoticed, and it says most loudly when a manifest is not signed
// by the release key. Nothing is downloaded or installed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/cycles.h"
#include "internal/integrations/updates/updates.h"
#include "internal/kernel/config/config.h"

namespace kalvento::app::runtime {

inline constexpr std::chrono::hours kUpdateCheckPeriod{24};
// The same platform text on every build.
inline constexpr std::string_view kUpdatePlatform = "linux-amd64";

// The checker of this installation: none without a 32-byte key or without
// the update service's origin. A null client is the guarded outbound
// transport; every check is bounded by the checker's 15 s.
std::shared_ptr<const integrations::updates::Checker> UpdateCheckerOf(
    const config::Config& config, const std::optional<std::string>& key,
    std::shared_ptr<const httpx::RoundTripper> client = nullptr);

struct UpdateCycleOptions {
  // None: every pass does nothing, and the cycle still starts and stops.
  std::shared_ptr<const integrations::updates::Checker> checker{};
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
  std::int64_t Highest() const { return highest_.load(); }

 private:
  UpdateCycleOptions options_;
  logx::Logger log_;
  std::atomic<std::int64_t> highest_{0};
  // Declared last: its task reads the members above until it is joined.
  PlainCycle cycle_;
};

}  // namespace kalvento::app::runtime
