#pragma once

// The demo catalogue shared by the simulated shop's demo pharmacy, the
// prescription simulator and the demo seeding, and the fixed instant the
// demo's dates are laid out from. Every name carries the marker "[TEST]".

#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::demodata {

// 15 August 2026, 09:00:00 UTC.
clock::Instant ReferenceTime();

// The 24 demo products in their fixed order; a new list on every call.
std::vector<domain::inventory::CatalogProduct> Catalog();

}  // namespace kalvento::demodata
