#pragma once

// Order-intake approvals: before the pharmacy works a shop order whose
// payment and prescription have arrived, a pharmacist or administrator
// approves its intake. Each approval is a signed record bound to the order
// data the shop delivered (its intake fingerprint, shop id and creation
// time); a record that no longer matches, or whose signature does not
// verify, counts as no approval. The gates here refuse the steps that need
// an approval while it is missing.
//
// The gates fail closed: only while the pharmacy is in demonstration mode do
// they pass without an approval; otherwise missing records (no store or no
// signer behind them, or no approvals at all) are internal.unavailable,
// never a pass.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/orders/order.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// A record of the order's approval exists already (another approval won).
inline const errs::Error kErrIntakeRecorded = errs::New("orders: intake approval already recorded");

// Signs and verifies the approval records with the installation's release
// key.
class IntakeSigner {
 public:
  virtual ~IntakeSigner() = default;
  virtual std::string SignIntake(std::string_view payload) const = 0;
  // A mismatch is false.
  virtual bool IntakeMatches(std::string_view payload, std::string_view presented) const = 0;
  // The algorithm the record names.
  virtual std::string_view IntakeAlgorithm() const = 0;
};

// What an approval record states besides the order it is bound to.
struct IntakeFiling {
  std::string signer_name{};
  IntakeApprover account{};
  clock::Instant signed_at{};
  std::optional<signatures::Drawing> drawing{};
};

// The stored approval records, one per order and intake fingerprint.
class IntakeRecords {
 public:
  virtual ~IntakeRecords() = default;
  // Whether records can be read and written at all.
  virtual bool Available() const = 0;
  // The approval the order's record grants (required is left to the
  // caller): not approved without a record, when the record no longer
  // matches the order or when its signature does not verify.
  virtual errs::Result<IntakeApproval> Find(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const Order& order) = 0;
  // What Find answers from, as IntakeApprovals::ApprovalsState tells it;
  // null when it cannot be told.
  virtual errs::Result<std::shared_ptr<const void>> State(const ctx::Context& /*c*/,
                                                          const tenant::ID& /*pharmacy*/) {
    return std::shared_ptr<const void>();
  }
  // Writes the signed record of the order; kErrIntakeRecorded when one
  // exists already.
  virtual errs::Result<void> Create(const ctx::Context& c, const tenant::ID& pharmacy,
                                    const Order& order, const IntakeFiling& filing) = 0;
};

// Whether the pharmacy is in demonstration mode.
using RehearsingFunc = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

struct IntakeApprovalsOptions {
  std::shared_ptr<IntakeRecords> records{};
  // The live order source's reader.
  std::shared_ptr<Reader> source{};
  clock::NowFunc now{};
  // Whether the pharmacy is in demonstration mode, asked on every gate;
  // absent: never.
  RehearsingFunc rehearsing{};
  // Tests only: called after the current approval was read and before the
  // record is created.
  std::function<void()> before_create{};
};

class OrderIntakeApprovals final : public IntakeApprovalWriter, public DrawnIntakeApprovals {
 public:
  explicit OrderIntakeApprovals(IntakeApprovalsOptions options) : options_(std::move(options)) {}

  // Whether the order needs an approval and has one that still matches it.
  // In demonstration mode the zero approval.
  errs::Result<IntakeApproval> Approval(const ctx::Context& c, const tenant::ID& pharmacy,
                                        const Order& order) override;
  // The records' state; in demonstration mode one of its own, under which
  // every approval is the zero one.
  errs::Result<std::shared_ptr<const void>> ApprovalsState(const ctx::Context& c,
                                                           const tenant::ID& pharmacy) override;

  // Records an internal approval (after the caller checked the signer's
  // release proof). An order already approved answers its approval and
  // nothing is written; of two concurrent approvals the first record wins.
  errs::Result<IntakeApproval> Approve(const ctx::Context& c, const tenant::ID& pharmacy,
                                       const OrderNumber& number,
                                       const IntakeApprover& approver) override;
  // Records an approval signed by a drawing, which must be canonical
  // (validation.failed on signatureImage otherwise); the account must be a
  // valid release signer of the pharmacy.
  errs::Result<IntakeApproval> ApproveDrawn(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const OrderNumber& number,
                                            const std::optional<signatures::Drawing>& drawing,
                                            const IntakeApprover& approver);
  errs::Result<IntakeApproval> ApproveDrawn(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const OrderNumber& number,
                                            const signatures::Drawing& drawing,
                                            const IntakeApprover& approver) override;

  // The intake gate: an order of the intake stage that still waits for its
  // evidence is resource.precondition_failed; then, unless told to skip,
  // the signature gate.
  errs::Result<void> Check(const ctx::Context& c, const tenant::ID& pharmacy, const Order& order);
  errs::Result<void> CheckGate(const ctx::Context& c, const tenant::ID& pharmacy,
                               bool skip_signature, const Order& order);
  // An order that needs an approval and has none is
  // resource.precondition_failed.
  errs::Result<void> CheckSignature(const ctx::Context& c, const tenant::ID& pharmacy,
                                    const Order& order);
  // Whether the gates can decide at all: in demonstration mode always,
  // otherwise only with records that are available (internal.unavailable).
  errs::Result<void> Ready(const ctx::Context& c, const tenant::ID& pharmacy) const;

 private:
  // Demonstration mode of the pharmacy, or the failure of asking.
  errs::Result<bool> Rehearsing(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // The records the gates and reads need.
  errs::Result<void> Available() const;
  errs::Result<IntakeApproval> Read(const ctx::Context& c, const tenant::ID& pharmacy,
                                    const Order& order);
  errs::Result<IntakeApproval> Record(const ctx::Context& c, const tenant::ID& pharmacy,
                                      const OrderNumber& number, const IntakeApprover& approver,
                                      const std::optional<signatures::Drawing>& drawing);

  const IntakeApprovalsOptions options_;
};

// Whether the account may sign an approval of the pharmacy: an
// administrator or pharmacist of it, with an id.
bool IntakeSignerRole(const IntakeApprover& approver, const tenant::ID& pharmacy);

// The gates over approvals that may be absent: no approvals at all is
// internal.unavailable.
errs::Result<void> CheckIntake(OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy, bool skip_signature, const Order& order);
errs::Result<void> CheckIntakeSignature(OrderIntakeApprovals* intake, const ctx::Context& c,
                                        const tenant::ID& pharmacy, const Order& order);
errs::Result<void> IntakeReady(const OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy);

}  // namespace kalvento::domain::orders
