#pragma once

// The bookkeeping that spares a run's creation a read of every stored run:
// the packages of the runs of each production day ("packages:<day>") and,
// in each charge's reservation, at least the highest number a stored run of
// the charge carries. Every write of a run keeps both in its transaction.
// A store written before they existed gets them once, built from the stored
// runs by the first transaction that needs them ("packages:built" marks it
// done).

#include <cstdint>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/production/day.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::batches {

// Builds the totals from the stored runs unless that was done.
errs::Result<void> EnsureTotals(const ctx::Context& c, store::Documents& docs,
                                const tenant::ID& tenant);
// Whether the totals were built.
errs::Result<bool> TotalsBuilt(const ctx::Context& c, store::Documents& docs,
                               const tenant::ID& tenant);
// The packages of the day's stored runs (0 for a day without any).
errs::Result<std::int64_t> PackagesOf(const ctx::Context& c, store::Documents& docs,
                                      const tenant::ID& tenant, const domain::production::Day& day);
// Counts a run's write: before is the run as stored until now (none for a
// new run), after the run as written (none for a removal).
errs::Result<void> CountRun(const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant,
                            const domain::batchproduction::Batch* before,
                            const domain::batchproduction::Batch* after);

}  // namespace kalvento::repository::batches
