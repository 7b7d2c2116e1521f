#pragma once

// The print log of every pharmacy, the original patient-label date of each
// order and the receipts of workstation print attempts.
//
// Per tenant: the encrypted collection "print-log" holds one document per
// entry ("pl-1", "pl-2", …; the newest 500 are kept) and the document
// "counter" with the highest number ever handed out, so that numbers are
// never reused. The tenant's journal holds the original label dates under
// "patient-label-date:" + order number and one receipt per attempt under
// "print-attempt:" + the key's id. Every write runs in one store
// transaction: nothing is ever half written.
//
// The repository holds nothing but its store handle and may be used from any
// number of threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/printing/ports.h"
#include "internal/domain/shipping/progress.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/repository/printing/records.h"
#include "internal/store/store.h"

namespace kalvento::repository::printing {

// The number of entries kept per tenant.
inline constexpr std::size_t kKeptEntries = 500;

struct Query {
  // Below 1: 100; above 500: 500.
  std::int64_t limit = 0;
  // An entry id; the page starts below its number. Empty: from the newest.
  std::string after{};
  bool only_failed = false;
};

struct Page {
  std::vector<Entry> entries{};  // newest first
  std::string next_cursor{};     // empty on the last page
};

struct Summary {
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t failed = 0;
};

class Repository final : public domain::printing::OriginalLabelDateReader,
                         public domain::shipping::PrintedPapers {
 public:
  explicit Repository(store::Store& st);

  // Logs one attempt at the instant (kept in UTC). A blank document type is
  // validation.required on "docType"; an invalid tenant and every store
  // failure internal.error, a concurrent writer of the same number among
  // them.
  errs::Result<Entry> Record(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Attempt& attempt, clock::Instant at);
  // One page of the log, newest first; a malformed cursor is
  // request.invalid_parameter on "after".
  errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant, const Query& query);
  errs::Result<printing::Summary> Summary(const ctx::Context& ctx, const tenant::ID& tenant);
  // A blank id is validation.required on "entryId"; an id that names no
  // entry resource.not_found.
  errs::Result<Entry> Get(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view id);
  // The earliest instant a patient label of the order was printed
  // successfully; zero when none was.
  errs::Result<clock::Instant> OriginalLabelDate(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 std::string_view order) override;
  // The types of the order's attempts since the instant that reached paper:
  // logged as printed and not taken by a simulator. Only the kept entries
  // are read.
  errs::Result<std::vector<domain::doctype::Type>> PrintedSince(const ctx::Context& ctx,
                                                                const tenant::ID& tenant,
                                                                std::string_view order,
                                                                clock::Instant since) override;

  // Records the outcome of a print attempt once. A repeat with the same key
  // and completion answers the recorded receipt; any other completion for
  // the key's id is kErrOutcomeReceiptConflict. Outcomes whose state logs
  // the attempt log it in the same transaction.
  errs::Result<PrintReceipt> RecordOnce(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const PrintAttemptKey& key,
                                        const PrintCompletion& completion, clock::Instant at);
  // The recorded receipt of the key, or kErrOutcomeReceiptNotFound.
  errs::Result<PrintReceipt> ReadReceipt(const ctx::Context& ctx, const tenant::ID& tenant,
                                         const PrintAttemptKey& key);

 private:
  store::Store& store_;
};

}  // namespace kalvento::repository::printing
