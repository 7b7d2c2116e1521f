/*
 * Decides whether an order's intake counts as approved, records new approvals and refuses steps
 * while one is missing. Both approval entry points end in Record, which reads the live order,
 * looks for an existing approval and only then creates one. The gates run from CheckGate to
 * CheckSignature to Read, so they judge by the same records that Record writes. Approval,
 * ApprovalsState and the gates ask Rehearsing first and stop there in demonstration mode; Record
 * does not ask it.
 */
#include "internal/domain/orders/intake_approvals.h"

#include <utility>

#include "internal/domain/orders/order_error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::orders {

namespace {

errs::Error IntakeFault(apperr::Code code) { return apperr::New(code); }

// Role and source arrive as plain numbers, so the checks below list the accepted values; any other
// value, including 0, is refused.
constexpr std::uint8_t kRoleAdmin = 1;
constexpr std::uint8_t kRolePharmacist = 2;
constexpr std::uint8_t kSourcePlatform = 1;
constexpr std::uint8_t kSourceSettings = 2;

// A release signer of the pharmacy as a drawn approval needs one: every
// part of the account named and of a known kind.
bool ValidDrawnSigner(const IntakeApprover& a, const tenant::ID& pharmacy) {
  // Stricter than IntakeSignerRole: an account id of only spaces fails here but passes there, and
  // the username and source count too.
  return !textfold::TrimSpace(a.account_id).empty() && !textfold::TrimSpace(a.username).empty() &&
         (a.role == kRoleAdmin || a.role == kRolePharmacist) &&
         (a.source == kSourcePlatform || a.source == kSourceSettings) &&
         a.tenant == pharmacy.String();
}

}  // namespace

bool IntakeSignerRole(const IntakeApprover& approver, const tenant::ID& pharmacy) {
  return approver.tenant == pharmacy.String() &&
         (approver.role == kRoleAdmin || approver.role == kRolePharmacist) &&
         !approver.account_id.empty();
}

errs::Result<bool> OrderIntakeApprovals::Rehearsing(const ctx::Context& c,
                                                    const tenant::ID& pharmacy) const {
  // An unset callback means normal operation, so leaving it out can never open the gates.
  if (!options_.rehearsing) return false;
  return options_.rehearsing(c, pharmacy);
}

errs::Result<void> OrderIntakeApprovals::Available() const {
  if (!options_.records || !options_.records->Available()) {
    return errs::Fail(IntakeFault("internal.unavailable"));
  }
  return {};
}

errs::Result<IntakeApproval> OrderIntakeApprovals::Approval(const ctx::Context& c,
                                                            const tenant::ID& pharmacy,
                                                            const Order& order) {
  // A failure to learn the mode is returned as an error and is not taken as either answer.
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return IntakeApproval{};
  return Read(c, pharmacy, order);
}

errs::Result<std::shared_ptr<const void>> OrderIntakeApprovals::ApprovalsState(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // One static object, so repeated calls in demonstration mode return the same non-null pointer,
  // for whichever pharmacy. Null stays reserved for a state that cannot be told.
  static const std::shared_ptr<const void> rehearsal = std::make_shared<const int>(0);
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return rehearsal;
  if (!options_.records || !options_.records->Available()) return std::shared_ptr<const void>();
  return options_.records->State(c, pharmacy);
}

errs::Result<IntakeApproval> OrderIntakeApprovals::Read(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        const Order& order) {
  KV_TRY(Available());
  // Records are kept per fingerprint, so without one there is nothing to look up. The answer may
  // still be required, but approved is left at its default.
  if (order.intake_fingerprint.empty()) {
    IntakeApproval out;
    out.required = order.NeedsIntakeApproval();
    return out;
  }
  KV_ASSIGN_OR_RETURN(IntakeApproval out, options_.records->Find(c, pharmacy, order));
  // Find leaves this field to its caller; it is taken from the order as passed in, not from the
  // record.
  out.required = order.NeedsIntakeApproval();
  return out;
}

errs::Result<IntakeApproval> OrderIntakeApprovals::Approve(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           const OrderNumber& number,
                                                           const IntakeApprover& approver) {
  return Record(c, pharmacy, number, approver, std::nullopt);
}

errs::Result<IntakeApproval> OrderIntakeApprovals::ApproveDrawn(
    const ctx::Context& c, const tenant::ID& pharmacy, const OrderNumber& number,
    const std::optional<signatures::Drawing>& drawing, const IntakeApprover& approver) {
  // The drawing is judged before the signer, so a bad drawing from an unfit account reports the
  // field error, not authz.forbidden.
  if (!drawing || !signatures::ValidateCanonical(drawing)) {
    apperr::ValidationError faults = apperr::NewValidation();
    faults.Add(*apperr::FieldByName("signatureImage"), "validation.malformed");
    return errs::Fail(*faults.Err());
  }
  if (!ValidDrawnSigner(approver, pharmacy)) return errs::Fail(IntakeFault("authz.forbidden"));
  return Record(c, pharmacy, number, approver, drawing);
}

errs::Result<IntakeApproval> OrderIntakeApprovals::ApproveDrawn(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                const OrderNumber& number,
                                                                const signatures::Drawing& drawing,
                                                                const IntakeApprover& approver) {
  // The explicit optional selects the other overload; passing the bare drawing would choose this
  // one again and recurse without end.
  return ApproveDrawn(c, pharmacy, number, std::optional<signatures::Drawing>(drawing), approver);
}

errs::Result<IntakeApproval> OrderIntakeApprovals::Record(
    const ctx::Context& c, const tenant::ID& pharmacy, const OrderNumber& number,
    const IntakeApprover& approver, const std::optional<signatures::Drawing>& drawing) {
  // Everything the recording needs is checked up front, so a missing clock is reported before the
  // order is read. This holds in demonstration mode too.
  if (!options_.records || !options_.records->Available() || !options_.source || !options_.now) {
    return errs::Fail(IntakeFault("internal.unavailable"));
  }
  // Repeated for drawn approvals, which also need a signer name: ValidDrawnSigner checks the
  // username but not the name.
  if (!IntakeSignerRole(approver, pharmacy) || textfold::TrimSpace(approver.name).empty()) {
    return errs::Fail(IntakeFault("authz.forbidden"));
  }
  auto read = options_.source->Order(c, pharmacy, number);
  if (!read) {
    // Translates the source's not-found into a fault with a code; other source errors pass through
    // unchanged.
    if (errs::Is(read.error(), kErrNotFound)) return errs::Fail(IntakeFault("resource.not_found"));
    return errs::Fail(read.error());
  }
  const Order& order = *read;
  // Guards against signing for a different order than the one requested, should the source answer
  // with another.
  if (order.number != number) return errs::Fail(IntakeFault("order.source_mismatch"));
  if (!order.NeedsIntakeApproval() || order.intake_fingerprint.empty()) {
    return errs::Fail(IntakeFault("resource.precondition_failed"));
  }
  // Uses Read and not Approval, which would answer the zero approval in demonstration mode.
  KV_ASSIGN_OR_RETURN(const IntakeApproval current, Read(c, pharmacy, order));
  // Makes a repeated approval harmless: the second caller gets the first signer's name and time,
  // not its own.
  if (current.approved) return current;
  if (options_.before_create) options_.before_create();

  const clock::Instant now = options_.now();
  // A zero time would end up as the signing time in a permanent record, so it is treated as a
  // missing clock.
  if (clock::IsZero(now)) return errs::Fail(IntakeFault("internal.unavailable"));
  const IntakeFiling filing{
      .signer_name = approver.name, .account = approver, .signed_at = now, .drawing = drawing};
  auto created = options_.records->Create(c, pharmacy, order, filing);
  if (!created) {
    // Example: A and B both read "not approved"; A creates its record, B gets kErrIntakeRecorded,
    // reads again and returns A's approval. If that record does not match or verify, B is refused
    // and nothing is overwritten.
    if (errs::Is(created.error(), kErrIntakeRecorded)) {
      // Another approval won the race: its record stands, if it is sound.
      KV_ASSIGN_OR_RETURN(const IntakeApproval winner, Read(c, pharmacy, order));
      if (winner.approved) return winner;
      return errs::Fail(IntakeFault("resource.precondition_failed"));
    }
    return errs::Fail(created.error());
  }
  // Built from the filing just stored, without a second read, so name and time are those handed to
  // Create.
  return IntakeApproval{.required = true,
                        .approved = true,
                        .signed_by = filing.signer_name,
                        .signed_at = filing.signed_at,
                        .method = drawing ? "drawn" : "internal"};
}

errs::Result<void> OrderIntakeApprovals::Check(const ctx::Context& c, const tenant::ID& pharmacy,
                                               const Order& order) {
  return CheckGate(c, pharmacy, false, order);
}

errs::Result<void> OrderIntakeApprovals::CheckGate(const ctx::Context& c,
                                                   const tenant::ID& pharmacy, bool skip_signature,
                                                   const Order& order) {
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return {};
  KV_TRY(Available());
  // Tested before skip_signature, so skipping the signature never skips the wait for payment and
  // prescription evidence.
  if (order.IsIntakeStage() && order.IsWaitingForIntakeEvidence()) {
    return errs::Fail(IntakeFault("resource.precondition_failed"));
  }
  if (skip_signature) return {};
  return CheckSignature(c, pharmacy, order);
}

errs::Result<void> OrderIntakeApprovals::CheckSignature(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        const Order& order) {
  // Asked again although CheckGate has already done so, because this method is also called
  // directly, as by CheckIntakeSignature.
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return {};
  // Comes before the question of need: with records unavailable, even an order that needs no
  // approval is refused.
  KV_TRY(Available());
  if (!order.NeedsIntakeApproval()) return {};
  KV_ASSIGN_OR_RETURN(const IntakeApproval approval, Read(c, pharmacy, order));
  if (!approval.approved) return errs::Fail(IntakeFault("resource.precondition_failed"));
  return {};
}

errs::Result<void> OrderIntakeApprovals::Ready(const ctx::Context& c,
                                               const tenant::ID& pharmacy) const {
  // Looks at no order, so success means only that the gates can decide, not that one would pass.
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return {};
  return Available();
}

errs::Result<void> IntakeReady(const OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy) {
  // A null pointer is refused before any mode is asked, so demonstration mode does not open the
  // gate here.
  if (intake == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return intake->Ready(c, pharmacy);
}

errs::Result<void> CheckIntake(OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy, bool skip_signature,
                               const Order& order) {
  if (intake == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return intake->CheckGate(c, pharmacy, skip_signature, order);
}

errs::Result<void> CheckIntakeSignature(OrderIntakeApprovals* intake, const ctx::Context& c,
                                        const tenant::ID& pharmacy, const Order& order) {
  if (intake == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return intake->CheckSignature(c, pharmacy, order);
}

}  // namespace kalvento::domain::orders
