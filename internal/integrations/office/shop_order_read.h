#pragma once

// The read of one shop order by number that the office cache, the order
// details and the prescription assignment are handed.

#include <functional>
#include <string_view>

#include "internal/integrations/shop/order.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::office {

// Reads one shop order by number.
using ShopOrderRead = std::function<errs::Result<integrations::shop::Order>(
    const ctx::Context&, const tenant::ID&, std::string_view)>;

}  // namespace kalvento::integrations::office
