#pragma once

// Rows moved exactly as stored, for dumps and restores: the receiver that an
// import hands to its filler and the check that the target scope is empty.

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/querier.h"
#include "internal/store/records.h"
#include "internal/store/store.h"
#include "internal/tenant/tenant.h"

namespace kalvento::store::postgres::internal {

// Refuses with store::kErrTenantHasRows a scope that holds documents or a
// journal. Index rows without documents are not looked for.
errs::Result<void> RequireEmpty(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant);

// Writes each row as given into the scope; no sealing, indexing, chaining or
// version check.
class RawWriter final : public store::RawSink {
 public:
  RawWriter(ctx::Context ctx, pg::Querier& q, tenant::ID tenant)
      : ctx_(std::move(ctx)), q_(q), tenant_(std::move(tenant)) {}

  errs::Result<void> Document(const RawDocument& row) override;
  // An equal row already there is kept, without a fault.
  errs::Result<void> Index(const RawIndexEntry& row) override;
  errs::Result<void> JournalRow(const RawJournalRow& row) override;

 private:
  ctx::Context ctx_;
  pg::Querier& q_;
  tenant::ID tenant_;
};

}  // namespace kalvento::store::postgres::internal
