#pragma once

// The demo pharmacy: a fixed shop of 108 orders in eleven of the twelve
// statuses, the demo catalogue, stock lots whose use-by dates are near, far
// and already past, and sales-platform listings. Every date is placed
// relative to the instant the pharmacy is built for, so the demo looks the
// same whenever it is opened.

#include <vector>

#include "internal/integrations/shop/simulator.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::integrations::shop {

// The demo state for instant t; use-by dates are calendar dates in zone, a
// month step landing past a month's end taking that month's last day. A new
// state on every call, sharing nothing with another. A null zone is refused.
errs::Result<State> DemoPharmacyAt(clock::Instant t, const date::time_zone* zone);

// The eleven base orders, dated relative to demodata::ReferenceTime.
std::vector<Order> DemoOrders();

}  // namespace kalvento::integrations::shop
