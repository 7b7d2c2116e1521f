#pragma once

// The steps the protocol journal and the capture store share, each against
// the store it is given (the root store or a transaction's).

#include <optional>
#include <string>
#include <utility>

#include "internal/domain/weighing/record.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::weighing::ops {
// internal.error with the store's tenant fault as cause.
errs::Result<void> CheckTenant(const tenant::ID& tenant);
// validation.required for orderNumber when the order number is empty.
errs::Result<void> RequireOrder(const domain::weighing::OrderNumber& order);
// The record of an entry under the order's reference; internal.error when
// it carries none.
errs::Result<domain::weighing::Record> RecordOf(const store::JournalEntry& entry,
                                                const domain::weighing::OrderNumber& order);
// The newest revision of the order; domain::weighing::kErrNoProtocolRecord when none.
errs::Result<domain::weighing::Record> LatestIn(const ctx::Context& c, store::Store& st,
                                                const tenant::ID& tenant,
                                                const domain::weighing::OrderNumber& order);
// Checks and appends the next revision; the stored record and its bytes.
// With `over`, the newest revision must still be that one (resource.conflict
// otherwise).
errs::Result<std::pair<domain::weighing::Record, std::string>> AppendIn(
    const ctx::Context& c, store::Store& st, const tenant::ID& tenant, bool replace,
    const domain::weighing::Record& record, std::optional<int> over = std::nullopt);
// AppendIn's checks against the order's newest revision (null: none): the
// next revision and its bytes, not yet appended.
errs::Result<std::pair<domain::weighing::Record, std::string>> NextRevision(
    const domain::weighing::Record* latest, bool replace, const domain::weighing::Record& record,
    std::optional<int> over);

}  // namespace kalvento::repository::weighing::ops
