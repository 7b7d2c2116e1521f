#pragma once

// The batch production family ("Defektur"): runs made in advance, read and
// removed one by one. The run's rules (numbering, limits, release and its
// verification) are the batch production component's; these routes turn
// requests into calls on it and its failures into faults.

#include <memory>

#include "internal/domain/batchproduction/release.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::httpapi {

class APIMux;

// Any member may be absent; a route without the members it needs answers
// internal.unavailable.
struct BatchProductionDeps {
  std::shared_ptr<domain::batchproduction::BatchRepository> batches;
  domain::batchproduction::Verifiers verifiers;
  clock::NowFunc now;
  // Production days are cut in this zone.
  const date::time_zone* location = nullptr;
};

// Mounts the run routes without a method: each handler admits its own
// methods and answers any other with 405 and Allow.
void RegisterBatchProduction(APIMux& mux, const BatchProductionDeps& deps);

// A batch production failure as its fault: a quota refusal with its limits,
// a run fault with its code (and remaining, soldCount or expected and got
// where the code carries them), an unregistered code as internal.error, and
// anything else unchanged. The failure stays the cause.
errs::Error BatchFault(const errs::Error& err);

}  // namespace kalvento::httpapi
