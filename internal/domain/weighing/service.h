#pragma once

// The weighing service: scanning an order, recording a confirmed weighing as
// the next revision of the order's protocol (exactly once for workstation
// captures), releasing protocols and reading them back. It holds no state
// of its own and no locks; the journal decides races.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/release.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

// A follow-up of recording, in two phases: check runs on the built record
// before anything is appended (its refusal appends nothing; a rehearsal runs
// only it); effect runs after a successful append (the order's status
// change, say).
//
// A capture's receipt notes the effect as outstanding (by its word) until
// the effect has succeeded, so that the identical request repeated after a
// failed effect finishes it: for a replayed receipt whose effect is
// outstanding, resume (effect when none is set) runs on the recorded
// weighing, and only its success settles the receipt.
using HookFunc = std::function<errs::Result<void>(const ctx::Context&, const Record&)>;
struct Hook {
  HookFunc check{};
  HookFunc effect{};
  // What the effect does, as noted on the receipt ("status:manufactured").
  std::string outstanding{};
  HookFunc resume{};
};

// The failure of a hook's effect after the weighing was appended: it carries
// the appended record, and the effect's failure as its cause.
class EffectError final : public errs::Node {
 public:
  EffectError(weighing::Record record, errs::Error cause)
      : record_(std::move(record)), cause_(std::move(cause)) {}
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }
  const weighing::Record& record() const { return record_; }

 private:
  weighing::Record record_;
  errs::Error cause_;
};

// One row of the protocol list.
struct Summary {
  int revision_count = 0;
  int revision = 0;
  bool is_latest = false;
  std::string order{};
  std::string customer{};
  Mass measured{};
  Mass target{};
  ToleranceStatus status = ToleranceStatus::kNotEvaluated;
  std::string batch_number{};
  std::string boveda{};
  clock::Instant recorded_at{};
  weighing::Release release{};

  bool Released() const { return !release.IsZero(); }
  // The trimmed query, lower-cased, is contained in the lower-cased order
  // number, customer name or batch number; an empty query matches.
  bool Matches(std::string_view query) const;
  friend bool operator==(const Summary&, const Summary&) = default;
};

Summary Summarise(const Record& record);
// Newest first; the same instant by order number.
void SortSummaries(std::vector<Summary>& rows);

// Whether the pharmacy is in test mode, where a weighing is a rehearsal and
// no release is made.
using RehearsalSwitch = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

struct ServiceDeps {
  std::shared_ptr<const OrderSource> orders{};
  std::shared_ptr<const OrderSource> scan_orders{};
  std::shared_ptr<const OrderSource> partner{};
  std::shared_ptr<ProtocolRepository> protocols{};
  // The capture receipts, usually into protocols' object; without them a
  // capture is refused (kErrCaptureReceiptsUnavailable).
  CaptureRepository* captures = nullptr;
  std::shared_ptr<const weighing::Clock> clock{};
  std::shared_ptr<const ReleaseSigner> releases{};
  std::shared_ptr<const ReleasePayloads> payloads{};
  // Without it no protocol is filed with a qualified signature.
  std::shared_ptr<const QualifiedCheck> qualified{};
  std::shared_ptr<PanMemory> pan{};
  // Without it nothing can tell a rehearsal, and no protocol is released.
  RehearsalSwitch rehearsing{};
};

class Service {
 public:
  // Refuses a missing order source, scan source, repository or clock.
  static errs::Result<std::unique_ptr<const Service>> New(ServiceDeps deps);

  clock::Instant Now() const;

  errs::Result<ScanResult> Scan(const ctx::Context& c, const tenant::ID& tenant,
                                std::string_view payload, Room room) const;
  errs::Result<weighing::Record> RecordAfter(const ctx::Context& c, const tenant::ID& tenant,
                                             const std::optional<Hook>& hook,
                                             const RecordRequest& request) const;
  errs::Result<weighing::Record> Record(const ctx::Context& c, const tenant::ID& tenant,
                                        const RecordRequest& request) const {
    return RecordAfter(c, tenant, std::nullopt, request);
  }

  // Capture receipts.
  errs::Result<CaptureReceipt> Capture(const ctx::Context& c, const tenant::ID& tenant,
                                       const CaptureKey& key) const;
  errs::Result<CaptureReceipt> CancelCapture(const ctx::Context& c, const tenant::ID& tenant,
                                             const CaptureRequest& request) const;
  // A copy that requires captures for scale weighings and tells no pan.
  errs::Result<std::unique_ptr<const Service>> WithLocalCaptureReceipts() const;

  // Whether the pharmacy rehearses; kErrNoRehearsalSwitch without the
  // switch, else the switch's answer.
  errs::Result<bool> Rehearsing(const ctx::Context& c, const tenant::ID& tenant) const;
  // Refuses what would release a protocol while the pharmacy rehearses:
  // weighing.rehearsal for order (empty for a collective release), the
  // switch's failure, or kErrNoRehearsalSwitch.
  errs::Result<void> RefuseRehearsal(const ctx::Context& c, const tenant::ID& tenant,
                                     std::string_view order) const;

  // Releases; each refuses as RefuseRehearsal does before anything else.
  bool CanRelease() const { return deps_.releases != nullptr; }
  errs::Result<weighing::Record> Release(const ctx::Context& c, const tenant::ID& tenant,
                                         const ReleaseRequest& request) const;
  errs::Result<std::string> QESPayload(const ctx::Context& c, const tenant::ID& tenant,
                                       const OrderNumber& order, std::string_view signed_by,
                                       clock::Instant at) const;
  errs::Result<weighing::Record> AttachQES(const ctx::Context& c, const tenant::ID& tenant,
                                           const AttachQESRequest& request) const;

  // Reading.
  errs::Result<std::vector<weighing::Record>> History(const ctx::Context& c,
                                                      const tenant::ID& tenant,
                                                      const OrderNumber& order) const;
  errs::Result<std::vector<Summary>> Protocols(const ctx::Context& c, const tenant::ID& tenant,
                                               int limit, std::string_view query) const;
  errs::Result<std::vector<Summary>> ProtocolOrders(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view query) const;

 private:
  explicit Service(ServiceDeps deps) : deps_(std::move(deps)) {}

  CaptureRepository* Captures() const { return deps_.captures; }
  // The receipt to replay, nothing to replay, or the refusal.
  errs::Result<std::optional<CaptureReceipt>> Replay(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const RecordRequest& request) const;
  // The replayed record once what its receipt left outstanding is done.
  errs::Result<weighing::Record> Finish(const ctx::Context& c, const tenant::ID& tenant,
                                        const std::optional<Hook>& hook,
                                        const RecordRequest& request, CaptureReceipt receipt) const;
  // The recorded weighing that a request without a capture repeats while
  // the follow-up its recording noted is still owed: the order's newest
  // revision, with the request's measurement, owing the follow-up the
  // request asks for. None otherwise.
  errs::Result<std::optional<weighing::Record>> Owing(const ctx::Context& c,
                                                      const tenant::ID& tenant,
                                                      const std::optional<Hook>& hook,
                                                      const RecordRequest& request) const;
  // The hook's resume (its effect when none is set) run on the recorded
  // weighing, then settle; a failure of either is an EffectError.
  errs::Result<weighing::Record> Resume(const ctx::Context& c, const Hook& hook,
                                        weighing::Record record,
                                        const std::function<errs::Result<void>()>& settle) const;
  errs::Result<weighing::Order> ReadOrder(const ctx::Context& c, const tenant::ID& tenant,
                                          const OrderSource& source,
                                          const OrderNumber& number) const;
  struct Releasable {
    std::string signer;
    weighing::Record record;
  };
  errs::Result<Releasable> CheckReleasable(const ctx::Context& c, const tenant::ID& tenant,
                                           const OrderNumber& order,
                                           std::string_view signed_by) const;
  // The qualified check of a release before it is filed: a refusal is
  // weighing.qes_failed, whose cause wraps kErrNoCardAuthorities when there
  // is no check or no card authorities to judge a card's value.
  errs::Result<void> CheckQualified(std::string_view payload, const weighing::Release& release,
                                    const std::string& order) const;
  errs::Result<weighing::Record> File(const ctx::Context& c, const tenant::ID& tenant,
                                      weighing::Record record, weighing::Release release) const;

  ServiceDeps deps_;
  bool require_capture_ = false;
};

// The facts a release of the record signs.
ReleaseFacts ReleaseFactsOf(const Record& record, std::string_view signed_by, clock::Instant at);

// The tenant check of every service operation.
errs::Result<void> RequireTenant(const tenant::ID& tenant);

}  // namespace kalvento::domain::weighing
