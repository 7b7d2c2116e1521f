#pragma once

// The batch production family ("Defektur"): runs made in advance, listed,
// created, weighed, released, sold from, printed and booked against shop
// orders. The run's rules (numbering, limits, release and its verification)
// are the batch production component's; these routes turn requests into
// calls on it and its failures into faults.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/batchproduction/ports.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/batchproduction/runs.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/products/service.h"
#include "internal/domain/settings/roster.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

// A released batch run that can cover an order line, as the room queue and
// the batch coverage both answer it.
namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::batch {

struct BatchMatchView {
  std::string batch_production_number;
  std::string storage_location;
  std::string name;
  std::int64_t packages = 0;
  std::int64_t remaining = 0;

  static const jsonx::Fields<BatchMatchView>& JsonFields() {
    using T = BatchMatchView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::batch_production_number>("batchProductionNumber"),
        jsonx::Field<&T::storage_location>("storageLocation"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::packages>("packages"),
        jsonx::Field<&T::remaining>("remaining"),
    };
    return fields;
  }
};

}  // namespace kalvento::httpapi::batch

namespace date {
class time_zone;
}

namespace kalvento::httpapi::batch {

// Any member may be absent; a route without the members it needs answers
// internal.unavailable.
struct BatchProductionDeps {
  std::shared_ptr<domain::batchproduction::BatchRepository> batches;
  // The use cases that read, remove and release runs; built over batches,
  // the releaser, the release authority and the queue when absent.
  std::shared_ptr<const domain::batchproduction::Runs> runs;
  domain::batchproduction::Verifiers verifiers;
  clock::NowFunc now;
  // Production days are cut in this zone.
  const date::time_zone* location = nullptr;
  // Staff who may be named as a run's operator.
  domain::settings::AccountDirectoryCache* operator_directory = nullptr;
  // Signs releases in memory; the route stores them.
  std::shared_ptr<const domain::batchproduction::Releaser> releaser;
  // Who may release: the password (under the approvals throttle) or the
  // signed-in account of a drawn signature.
  releases::ReleaseAuthority release;
  // One collective release per pharmacy at a time.
  domain::approvals::Queue* approvals_queue = nullptr;
  // Whether runs need a released product type, and which one a product
  // has; while it is absent runs carry none and none is required.
  const domain::products::Gate* product_gate = nullptr;
  // Coverage of shop orders by released runs and their booking.
  std::shared_ptr<const domain::batchproduction::Fulfilment> fulfilment;
  // The products that can be produced.
  domain::inventory::CatalogueSource* catalogue = nullptr;
  // Label, filling protocol and test document of a run.
  std::shared_ptr<const domain::batchproduction::BatchDocumentRenderer> documents;
  // The qualified release in two steps; it names the approver through
  // release.identify and signs through the releaser.
  releases::QESSigning qes;
};

// Mounts the run routes without a method: each handler admits its own
// methods and answers any other with 405 and Allow.
void RegisterBatchProduction(chain::APIMux& mux, BatchProductionDeps deps);

// A batch production failure as its fault: a quota refusal with its limits,
// a run fault with its code (and remaining, soldCount or expected and got
// where the code carries them), an unregistered code as internal.error, and
// anything else unchanged. The failure stays the cause.
errs::Error BatchFault(const errs::Error& err);

// A run document failure as its fault: an unknown document and a pharmacy
// without letterhead internal.not_implemented, a release that does not hold
// batch.release_integrity_invalid, one that cannot be checked
// batch.release_unverifiable; anything else unchanged.
errs::Error BatchDocumentFault(const errs::Error& err);

// A production date as sent: exactly ten characters of a calendar day (its
// midnight in the pharmacy's zone), or an instant in UTC ending in "Z" with
// at most three fraction digits. Anything else is nothing.
std::optional<clock::Instant> ParseProductionDate(std::string_view text,
                                                  const date::time_zone* location);

}  // namespace kalvento::httpapi::batch
