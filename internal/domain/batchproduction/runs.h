#pragma once

// The use cases on stored runs that change what a run is: removing an open
// one and releasing it, one run or a list, by a pharmacist whose approval
// the release asks for. A release signs a copy of the run as it was read,
// outside any transaction, and stores it only while the stored run is still
// that one; a removal decides on the run as its own transaction reads it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/approvals/approval.h"
#include "internal/domain/approvals/approvals.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/qes/qes.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::batchproduction {

// How a release is asked for: its approval (whose method also chooses the
// signing: qualified in one step, or internal with the drawing when drawn).
struct ReleaseCall {
  approvals::ApprovalRequest approval{};
  std::optional<signatures::Drawing> drawing{};
};

// The ports; the store is required, the others only by the use cases that
// need them (a release without releaser is internal.unavailable).
struct RunsDeps {
  BatchRepository* runs = nullptr;
  const Releaser* releaser = nullptr;
  approvals::Authorities authorities{};
  // One collective release per pharmacy at a time.
  approvals::Queue* queue = nullptr;
};

class Runs {
 public:
  // A missing store is a programming error.
  explicit Runs(RunsDeps deps);

  // The stored run; batch.not_found when no run has the number.
  errs::Result<Batch> Get(const ctx::Context& c, const tenant::ID& tenant, const Nr& nr) const;

  // Deletes an open run without signature: batch.already_released for a
  // released or signed one, batch.not_found for one that is gone.
  errs::Result<void> Remove(const ctx::Context& c, const tenant::ID& tenant, const Nr& nr) const;

  // Approves the release, releases a copy of loaded and stores it over the
  // run as loaded (batch.release_changed_under_signature when the stored
  // run changed since). Approval refusals are answered as they are.
  errs::Result<Batch> Release(const ctx::Context& c, const tenant::ID& tenant, const Batch& loaded,
                              const ReleaseCall& call) const;

  // One approval, then each number released in turn inside the pharmacy's
  // slot of the queue, a refusal failing only its run; a slot that could
  // not be had is internal.error.
  errs::Result<approvals::BatchResult> ReleaseAll(const ctx::Context& c, const tenant::ID& tenant,
                                                  const std::vector<std::string>& numbers,
                                                  const ReleaseCall& call) const;

  // The keeper of a qualified release in two steps by approver: the payload
  // is always that of the run as stored now, and the signed run is stored
  // only over the run it was computed from.
  class QESRecords;
  std::unique_ptr<QESRecords> QESRelease(const tenant::ID& tenant,
                                         approvals::Approver approver) const;

 private:
  errs::Result<Batch> SignAndStore(const ctx::Context& c, const tenant::ID& tenant,
                                   const Batch& loaded, const approvals::Approver& approver,
                                   const ReleaseCall& call) const;
  // Stores a run signed outside any transaction, only when nothing changed
  // the run since it was read.
  errs::Result<Batch> StoreSigned(const ctx::Context& c, const tenant::ID& tenant,
                                  const Batch& loaded, const Batch& signed_run) const;

  RunsDeps deps_;
};

class Runs::QESRecords final : public qes::Records {
 public:
  QESRecords(const Runs& runs, tenant::ID tenant, approvals::Approver approver)
      : runs_(runs), tenant_(std::move(tenant)), approver_(std::move(approver)) {}

  errs::Result<std::string> Payload(const ctx::Context& c, std::string_view subject,
                                    const qes::Signature& partial) override;
  errs::Result<void> Commit(const ctx::Context& c, std::string_view subject,
                            const qes::Signature& signature) override;

  // The run as stored by a successful commit.
  const std::optional<Batch>& released() const { return released_; }

 private:
  Signature SignatureOf(const qes::Signature& s) const;
  // The run of the subject, while it carries no signature.
  errs::Result<Batch> Open(const ctx::Context& c, std::string_view subject) const;

  const Runs& runs_;
  const tenant::ID tenant_;
  const approvals::Approver approver_;
  std::optional<Batch> released_;
};

}  // namespace kalvento::domain::batchproduction
