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

namespace wg = domain::weighing;

class Repository final : public wg::ProtocolRepository, public wg::CaptureRepository {
 public:
  // A missing store is a programming error.
  explicit Repository(store::Store& store);

  // The next revision of the order; without replace refused when the order
  // has one (weighing.already_recorded), and a release on top of a release
  // always (weighing.already_released). Returns the caller's record with its
  // revision.
  errs::Result<wg::Record> Append(const ctx::Context& c, const tenant::ID& tenant, bool replace,
                                  const wg::Record& record) override;
  errs::Result<wg::Record> AppendOver(const ctx::Context& c, const tenant::ID& tenant, int over,
                                      const wg::Record& record) override;
  // Every revision of the order, oldest first.
  errs::Result<std::vector<wg::Record>> History(const ctx::Context& c, const tenant::ID& tenant,
                                                const wg::OrderNumber& order) override;
  // The newest revision; wg::kErrNoProtocolRecord when there is none.
  errs::Result<wg::Record> Latest(const ctx::Context& c, const tenant::ID& tenant,
                                  const wg::OrderNumber& order) override;
  // Protocol revisions newest first, at most limit (every one for limit <= 0).
  // It lists revisions, not orders: one order may appear several times.
  errs::Result<std::vector<wg::Record>> List(const ctx::Context& c, const tenant::ID& tenant,
                                             int limit) override;
  errs::Result<wg::ChainState> VerifyProtocolChain(const ctx::Context& c, const tenant::ID& tenant);

  errs::Result<wg::Record> AppendCapture(const ctx::Context& c, const tenant::ID& tenant,
                                         bool replace, const wg::Record& record,
                                         const wg::CaptureRequest& request,
                                         std::string_view outstanding) override;
  errs::Result<void> SettleCapture(const ctx::Context& c, const tenant::ID& tenant,
                                   const wg::CaptureRequest& request) override;
  errs::Result<wg::CaptureReceipt> CancelCapture(const ctx::Context& c, const tenant::ID& tenant,
                                                 const wg::CaptureRequest& request) override;
  errs::Result<wg::CaptureReceipt> Capture(const ctx::Context& c, const tenant::ID& tenant,
                                           const wg::CaptureKey& key) override;

  // The revision and the note of what it owes in one append, so that a crash
  // leaves both or neither.
  errs::Result<wg::Record> AppendOwing(const ctx::Context& c, const tenant::ID& tenant,
                                       bool replace, const wg::Record& record,
                                       std::string_view outstanding) override;
  errs::Result<std::optional<wg::OwedFollowUp>> Owed(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const wg::OrderNumber& order) override;
  errs::Result<void> SettleOwed(const ctx::Context& c, const tenant::ID& tenant,
                                const wg::OrderNumber& order, int revision) override;

 private:
  // A visitor of the walks: false ends the walk without failure.
  using Visitor = std::function<errs::Result<bool>(wg::Record)>;
  errs::Result<wg::Record> AppendInTx(const ctx::Context& c, const tenant::ID& tenant, bool replace,
                                      const wg::Record& record, std::optional<int> over);
  errs::Result<void> EachOldestFirst(const ctx::Context& c, const tenant::ID& tenant,
                                     const Visitor& visit);
  errs::Result<void> EachNewestFirst(const ctx::Context& c, const tenant::ID& tenant,
                                     const Visitor& visit);

  store::Store& store_;
};

}  // namespace kalvento::repository::weighing
