#pragma once

// What a demonstration shows of its orders' documents: each order's sample
// prescription sheet, opened from the order as a real installation opens the
// platform's. A demonstration has no platform that keeps invoices or order
// confirmations, so those stay the platform's (none there).

#include <memory>

#include "internal/domain/orders/services.h"
#include "internal/services/demoseed/demonstration.h"

namespace kalvento::demoseed {

// The order documents: in a demonstration the prescription of an order is
// its drawn sample sheet; everything else, and everything outside a
// demonstration, is `platform`'s (document.endpoint_missing without one).
// `drawn` and `demo` are required.
std::unique_ptr<domain::orders::DocumentSource> DemoOrderDocumentsOf(
    std::shared_ptr<domain::orders::DocumentSource> platform,
    std::shared_ptr<const DemoPrescriptions> drawn, DemoFunc demo);

// A details reader with the stamps of what it reads, into its own object;
// stamps is null where there are none.
struct DemoOrderDetails {
  std::unique_ptr<domain::orders::DetailsReader> reader{};
  domain::orders::StampedDetailsReader* stamps = nullptr;
};

// Order details that offer the prescription a demonstration draws for
// every order; outside a demonstration `details`' own answer. `details`
// and `demo` are required. Where `stamps` stamps what `details` reads,
// the answer's stamps add whether the installation is a demonstration, so
// that an answer kept under them is told apart when that changes.
DemoOrderDetails DemoOrderDetailsOf(std::shared_ptr<domain::orders::DetailsReader> details,
                                    domain::orders::StampedDetailsReader* stamps, DemoFunc demo);

}  // namespace kalvento::demoseed
