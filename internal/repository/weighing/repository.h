#pragma once

// The weighing protocol in the tenant's hash-chained journal: every weighing
// and every release is a new revision of the order's protocol record, never
// changed; workstation captures file a receipt beside the revision they
// produced, so that a repeated capture is answered from it, and a weighing
// whose follow-up is still to be done files a note of it beside its
// revision, so that its repeat does what was left undone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/weighing/record.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::weighing {
class Repository final : public domain::weighing::ProtocolRepository,
                         public domain::weighing::CaptureRepository {
 public:
  // A missing store is a programming error.
  explicit Repository(store::Store& store);

  // The next revision of the order; without replace refused when the order
  // has one (weighing.already_recorded), and a release on top of a release
  // always (weighing.already_released). Returns the caller's record with its
  // revision.
  errs::Result<domain::weighing::Record> Append(const ctx::Context& c, const tenant::ID& tenant,
                                                bool replace,
                                                const domain::weighing::Record& record) override;
  errs::Result<domain::weighing::Record> AppendOver(
      const ctx::Context& c, const tenant::ID& tenant, int over,
      const domain::weighing::Record& record) override;
  // Every revision of the order, oldest first.
  errs::Result<std::vector<domain::weighing::Record>> History(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::weighing::OrderNumber& order) override;
  // The newest revision; domain::weighing::kErrNoProtocolRecord when there is none.
  errs::Result<domain::weighing::Record> Latest(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::weighing::OrderNumber& order) override;
  // Protocol revisions newest first, at most limit (every one for limit <= 0).
  // It lists revisions, not orders: one order may appear several times.
  errs::Result<std::vector<domain::weighing::Record>> List(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           int limit) override;
  errs::Result<domain::weighing::ChainState> VerifyProtocolChain(const ctx::Context& c,
                                                                 const tenant::ID& tenant);

  errs::Result<domain::weighing::Record> AppendCapture(
      const ctx::Context& c, const tenant::ID& tenant, bool replace,
      const domain::weighing::Record& record, const domain::weighing::CaptureRequest& request,
      std::string_view outstanding) override;
  errs::Result<void> SettleCapture(const ctx::Context& c, const tenant::ID& tenant,
                                   const domain::weighing::CaptureRequest& request) override;
  errs::Result<domain::weighing::CaptureReceipt> CancelCapture(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::weighing::CaptureRequest& request) override;
  errs::Result<domain::weighing::CaptureReceipt> Capture(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::weighing::CaptureKey& key) override;

  // The revision and the note of what it owes in one append, so that a crash
  // leaves both or neither.
  errs::Result<domain::weighing::Record> AppendOwing(const ctx::Context& c,
                                                     const tenant::ID& tenant, bool replace,
                                                     const domain::weighing::Record& record,
                                                     std::string_view outstanding) override;
  errs::Result<std::optional<domain::weighing::OwedFollowUp>> Owed(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::weighing::OrderNumber& order) override;
  errs::Result<void> SettleOwed(const ctx::Context& c, const tenant::ID& tenant,
                                const domain::weighing::OrderNumber& order, int revision) override;

 private:
  // A visitor of the walks: false ends the walk without failure.
  using Visitor = std::function<errs::Result<bool>(domain::weighing::Record)>;
  errs::Result<domain::weighing::Record> AppendInTx(const ctx::Context& c, const tenant::ID& tenant,
                                                    bool replace,
                                                    const domain::weighing::Record& record,
                                                    std::optional<int> over);
  errs::Result<void> EachOldestFirst(const ctx::Context& c, const tenant::ID& tenant,
                                     const Visitor& visit);
  errs::Result<void> EachNewestFirst(const ctx::Context& c, const tenant::ID& tenant,
                                     const Visitor& visit);

  store::Store& store_;
};

}  // namespace kalvento::repository::weighing
