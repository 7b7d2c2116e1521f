#pragma once

// The weighing family: a station scans an order, records the weighed
// preparation against its target (optionally completing the order in the
// same step), and staff read and release the weighing protocol that the
// weighing service keeps in the pharmacy's hash-chained journal. A paired
// workstation sends its balance readings as captures that are recorded
// exactly once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/staff/station_operators.h"
#include "internal/domain/weighing/completion.h"
#include "internal/domain/weighing/fault.h"
#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/service.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::orders {
struct OrdersDeps;
}  // namespace kalvento::httpapi::orders

namespace kalvento::httpapi::weighing {

// The verification of the pharmacy's protocol journal.
using WeighingProtocolChain = std::function<errs::Result<domain::weighing::ChainState>(
    const ctx::Context&, const tenant::ID&)>;

// Copied by value into every handler; read-only after construction. A route
// whose service is absent answers internal.unavailable.
struct WeighingDeps {
  // The order routes' services, used when a weighing completes the order;
  // the handler puts the order routes' own record here when absent.
  std::shared_ptr<const orders::OrdersDeps> orders;
  // The paired workstation that this handler instance serves; empty on
  // every other instance. It switches the weight route to the capture body
  // reader and is the device half of every capture key.
  std::string capture_device_id;
  // Every route but the chain needs it.
  std::shared_ptr<const domain::weighing::Service> service;
  // The weighing as a station's step, over the same service, the order
  // routes' source and locks, and the pharmacy's tolerance. Absent: the
  // weight route answers internal.unavailable and a scan shows no bands.
  std::shared_ptr<const domain::weighing::Completions> completions;
  // Absent: a station token is refused.
  std::shared_ptr<const domain::staff::StationOperators> stations;
  WeighingProtocolChain chain;
  // Who may release protocols collectively, one release per pharmacy at a
  // time; a collective release without them answers internal.unavailable.
  releases::ReleaseAuthority release;
  std::shared_ptr<domain::approvals::Queue> approvals_queue;
  // The qualified release of a protocol in two steps; it names the approver
  // through release.identify.
  releases::QESSigning qes;
};

// Mounts the scan, weight, capture receipt and protocol routes.
void RegisterWeighing(chain::APIMux& mux, WeighingDeps deps);

// A weighing failure as its fault (the weighing's own translation).
using domain::weighing::WeighingFault;

}  // namespace kalvento::httpapi::weighing
