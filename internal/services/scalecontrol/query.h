#pragma once

// One balance operation (tare, zero, status or a settled weight) over the
// balance in use or a balance somewhere else, as the scale routes and the
// workstation's own hardware run it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/scalecontrol/ports.h"

namespace kalvento::scalecontrol {

// The longest a weight query may wait for a settled reading.
inline constexpr std::int64_t kMaxScaleWaitMs = 15'000;

struct BalanceQuery {
  // Every query is handed to it unchanged when present.
  ScaleControl* remote = nullptr;
  // The bench of the balance in use, asked once the query is valid.
  std::function<std::shared_ptr<ScaleBench>()> bench;
  // Whether the balance in use is the simulator; none: it is not.
  std::function<bool()> simulated;
  // Without a clock no balance counts as connected.
  clock::NowFunc now;
};

// Runs one balance operation: request.invalid_parameter for an unknown
// action or a wait out of bounds; a failure at the balance is the
// snapshot's code.
errs::Result<ScaleSnapshot> QueryBalance(const ctx::Context& c, const BalanceQuery& query,
                                         std::string_view action, std::int64_t wait_millis);

// The tare and zero commands among those the bench lists.
std::vector<std::string> ScaleCommandsOf(const ScaleBench& bench);

}  // namespace kalvento::scalecontrol
