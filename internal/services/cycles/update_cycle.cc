#include "internal/services/cycles/update_cycle.h"

namespace kalvento::cycles {

UpdateCycle::UpdateCycle(UpdateCycleOptions options)
    : options_(std::move(options)),
      log_(options_.log.value_or(logx::Default())),
      check_(std::move(options_.checker), log_),
      cycle_(PlainCycleOptions{.task = "update-check",
                               // Only a panicking check fails: every other
                               // outcome is logged by the check itself.
                               .message = "update check: the check did not finish",
                               .period = kUpdateCheckPeriod,
                               .pass = [this](const ctx::Context& c) -> errs::Result<void> {
                                 Once(c);
                                 return {};
                               },
                               .timer = options_.timer,
                               .log = log_}) {}

void UpdateCycle::Start(const ctx::Context& c) { cycle_.Start(c); }

void UpdateCycle::Wait() { cycle_.Wait(); }

void UpdateCycle::Once(const ctx::Context& c) { check_.Once(c); }

}  // namespace kalvento::cycles
