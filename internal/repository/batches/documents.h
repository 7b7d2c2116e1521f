#pragma once

// What the two stores of the collection "batches" share: the collection,
// the fault mapping, the tenant check and the reading of every run.

#include <functional>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::batches {

const store::Collection& Collection();

// tenant.unknown for a missing tenant scope, internal.error for everything
// else; both keep the failure as cause, so a run fault inside stays
// findable.
errs::Error Mapped(const errs::Error& err);

// The store's tenant check, mapped.
errs::Result<void> TenantReady(const tenant::ID& tenant);

// Calls visit with every document, in pages of 200, newest first or oldest
// first.
errs::Result<void> EachDocument(
    const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant, bool newest_first,
    const std::function<errs::Result<void>(const store::Record&)>& visit);

// Every run, newest first; reservations and markers are skipped by id and a
// run that cannot be decoded ends the read.
errs::Result<std::vector<domain::batchproduction::Batch>> ReadRuns(const ctx::Context& c,
                                                                   store::Documents& docs,
                                                                   const tenant::ID& tenant);

}  // namespace kalvento::repository::batches
