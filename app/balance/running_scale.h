#pragma once

// The scale routes' dependencies over the running balance of the balance
// runtime, and the runtime's names as the composition root uses them.

#include <memory>

#include "internal/httpapi/scale/scale_routes.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/balance/running_scale.h"

namespace kalvento::app::balance {

using kalvento::balance::CommissionBuilder;
using kalvento::balance::OpenRunningScale;
using kalvento::balance::RunningScale;
using kalvento::balance::RunningScaleOptions;
using kalvento::balance::StoredDevices;
using kalvento::balance::SystemScaleProver;

// The scale routes over the running balance: each request asks for the
// bench and the simulated flag in use then. Empty without a running scale.
// The seam is OpenScaleCommission's when build is empty.
httpapi::scale::ScaleDeps ScaleDepsOf(std::shared_ptr<RunningScale> running, clock::NowFunc now,
                                      const logx::Logger& log, const CommissionBuilder& build = {});

}  // namespace kalvento::app::balance
