#pragma once

// The prescription and catalogue caches of a pharmacy's dashboard session:
// the catalogue read, the refreshes that crawl the dashboard, the drops and
// the patch of a row the dashboard shows linked. Not for use outside this
// component (its tests excepted).

#include <optional>

#include "internal/integrations/telemedicine/exchange.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/integrations/telemedicine/signin.h"
#include "internal/integrations/telemedicine/status_write.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine {

// Refreshes crawl as the background holder of the gate and replace the
// store first, then memory; a failure leaves both as they were.
class Caches {
 public:
  Caches(Session& session, Exchange& exchange, SignIn& sign_in, StatusWrites& status)
      : s_(session), x_(exchange), sign_in_(sign_in), status_(status) {}

  // The held catalogue, else the stored one (then held), else
  // data.snapshot_cold; never the dashboard.
  errs::Result<StoredCatalogue> CatalogueSnapshot(const ctx::Context& c) KV_EXCLUDES(s_.state);
  errs::Result<void> RefreshPrescriptions(const ctx::Context& c) KV_EXCLUDES(s_.state);
  errs::Result<void> RefreshCatalogue(const ctx::Context& c) KV_EXCLUDES(s_.state);
  // Deletes the stored snapshot, then empties memory; a failing delete
  // keeps memory.
  errs::Result<void> DropPrescriptions(const ctx::Context& c) KV_EXCLUDES(s_.state);
  errs::Result<void> DropCatalogue(const ctx::Context& c) KV_EXCLUDES(s_.state);
  // The fetch time of the list held in memory.
  std::optional<clock::Instant> PrescriptionsFetchedAt() KV_EXCLUDES(s_.state);
  std::optional<clock::Instant> CatalogueFetchedAt() KV_EXCLUDES(s_.state);
  // Replaces the held (or stored) row of the mapped wire row once the
  // dashboard shows its link; a pending row stays, a conflicting list is
  // resource.precondition_failed.
  errs::Result<void> PatchAssignedPrescription(const ctx::Context& c, const RawPrescription& row)
      KV_EXCLUDES(s_.state);

 private:
  Session& s_;
  Exchange& x_;
  SignIn& sign_in_;
  StatusWrites& status_;
};

}  // namespace kalvento::integrations::telemedicine
