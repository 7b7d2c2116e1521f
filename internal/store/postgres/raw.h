#pragma once

// Rows moved exactly as stored, for dumps and restores: the receiver that an
// import hands to its filler and the check that the target scope is empty.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/copy.h"
#include "internal/platform/pg/querier.h"
#include "internal/store/records.h"
#include "internal/store/store.h"

namespace kalvento::store::postgres::internal {

// Refuses with store::kErrTenantHasRows a scope that holds documents or a
// journal. Index rows without documents are not looked for.
errs::Result<void> RequireEmpty(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant);

// Writes each row as given into the scope; no sealing, indexing, chaining or
// version check. Rows go to the server in batches: documents as pipelined
// INSERTs with their payloads bound in binary; index and journal rows, many
// and small, in the binary form of COPY into temporary tables of this
// transaction, then moved into the scope's tables by one INSERT ... SELECT
// each, which the row-level security policies check (COPY itself is refused
// on tables under forced row-level security). A row's fault may therefore be
// reported by a later call or by Flush, which sends the rest. Only for use
// inside a transaction.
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
  struct PendingDocument {
    pg::Statement statement;
    std::string what;  // "<collection>/<id>", for its fault
  };
  errs::Result<void> Added();
  errs::Result<void> Stage();
  errs::Result<void> FlushDocuments();
  std::size_t pending_bytes() const { return document_bytes_ + index_.size() + journal_.size(); }

  ctx::Context ctx_;
  pg::Querier& q_;
  tenant::ID tenant_;
  bool staged_ = false;  // the temporary tables exist and are empty
  std::vector<PendingDocument> documents_;
  std::size_t document_bytes_ = 0;
  pg::CopyBinary index_;
  pg::CopyBinary journal_;
};

}  // namespace kalvento::store::postgres::internal
