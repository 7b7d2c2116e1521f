#pragma once

// Rows moved exactly as stored, for dumps and restores: the receiver that an
// import hands to its filler and the check that the target scope is empty.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// version check. Rows go to the server in pipelined batches, so a row's
// fault may be reported by a later call or by Flush, which sends the rest.
class RawWriter final : public store::RawSink {
 public:
  RawWriter(ctx::Context ctx, pg::Querier& q, tenant::ID tenant)
      : ctx_(std::move(ctx)), q_(q), tenant_(std::move(tenant)) {}

  errs::Result<void> Document(const RawDocument& row) override;
  // An equal row already there is kept, without a fault.
  errs::Result<void> Index(const RawIndexEntry& row) override;
  errs::Result<void> JournalRow(const RawJournalRow& row) override;
  // Sends the rows not yet sent.
  errs::Result<void> Flush();

 private:
  struct Pending {
    pg::Statement statement;
    std::string what;  // "import <row>", for its fault
  };
  errs::Result<void> Add(std::string_view sql, pg::Params params, std::string what,
                         std::size_t bytes);

  ctx::Context ctx_;
  pg::Querier& q_;
  tenant::ID tenant_;
  std::vector<Pending> pending_;
  std::size_t pending_bytes_ = 0;
};

}  // namespace kalvento::store::postgres::internal
