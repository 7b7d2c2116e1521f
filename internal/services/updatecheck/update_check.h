#pragma once

// The update check: asks the update service whether a newer release is
// offered and reports it in the process log. It remembers the highest
// manifest number it accepted, so a service cannot later offer an older
// manifest unnoticed, and it says most loudly when a manifest is not signed
// by the release key. Nothing is downloaded or installed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/integrations/updates/updates.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::updatecheck {

// The same platform text on every build.
inline constexpr std::string_view kUpdatePlatform = "linux-amd64";

// The checker of this installation: none without a 32-byte key or without
// the update service's origin. A null client is the guarded outbound
// transport; every check is bounded by the checker's 15 s.
std::unique_ptr<const integrations::updates::Checker> UpdateCheckerOf(
    const config::Config& config, const std::optional<std::string>& key,
    std::shared_ptr<const httpx::RoundTripper> client = nullptr);

class UpdateCheck {
 public:
  // None: every check does nothing.
  UpdateCheck(std::unique_ptr<const integrations::updates::Checker> checker, logx::Logger log)
      : checker_(std::move(checker)), log_(std::move(log)) {}
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // One check; every outcome is only logged. Safe from one thread at a time.
  void Once(const ctx::Context& c);
  // The number of the last manifest accepted; 0 before the first.
  std::int64_t Highest() const { return highest_.load(); }

 private:
  const std::unique_ptr<const integrations::updates::Checker> checker_;
  const logx::Logger log_;
  std::atomic<std::int64_t> highest_{0};
};

}  // namespace kalvento::updatecheck
