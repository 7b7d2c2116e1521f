#pragma once

// The release check of an order's status change over the weighing journal:
// the order's latest protocol must pass its tolerances, unless the pharmacy
// lets a deviation through. An order without a protocol passes.

#include <functional>
#include <memory>

#include "internal/domain/orders/source.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::weighing {

// Whether a tolerance deviation blocks the status change; an error is
// returned with true.
using BlockOnDeviation = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

// The guard over the protocols; without block a deviation always blocks.
// Refusals are the weighing faults of the record's check.
domain::orders::ReleaseGuard ReleaseGuardOver(
    std::shared_ptr<domain::weighing::ProtocolRepository> protocols, BlockOnDeviation block);

}  // namespace kalvento::repository::weighing
