#pragma once

// The composition step of the order intake: whenever there is an order
// source, the approvals over it, the workflow facts over the approvals,
// and the live order source wrapped so that every change into production
// passes the gates. Demonstration mode is asked per call, so the gates fail
// closed in every other case.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/orders/order_workflow.h"
#include "internal/domain/workflow/reader.h"
#include "internal/integrations/release/signer.h"
#include "internal/platform/clock/clock.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::app::connections {

struct IntakeWiring {
  std::shared_ptr<store::Store> store{};
  // The read cache store is layered over, where the records keep their
  // index; null: none.
  repository::readcache::Cache* read_cache = nullptr;
  // The release adapters' signer; absent: the gates refuse outside
  // demonstration mode.
  std::shared_ptr<const integrations::release::Signer> signer{};
  // The pharmacy's workflow policy from its settings.
  std::shared_ptr<domain::workflow::Reader> workflow{};
  clock::NowFunc now{};
};

// Does nothing without an order source; fills the record's intake and
// workflow and replaces its order source by the gated one.
void WireOrderIntake(Integrations& in, const IntakeWiring& wiring);

}  // namespace kalvento::app::connections
