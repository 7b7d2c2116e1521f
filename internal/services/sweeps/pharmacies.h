#pragma once

// The pharmacies a background sweep visits.

#include <functional>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::sweeps {

using PharmacyList = std::function<errs::Result<std::vector<tenant::ID>>(const ctx::Context&)>;

// One sweep over every pharmacy.
using SweepFunc = std::function<errs::Result<void>(const ctx::Context&)>;

}  // namespace kalvento::sweeps
