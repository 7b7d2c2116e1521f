/*
 * Creates signed approval records for shop orders and decides from them whether an order may
 * proceed. Both ways of approving end in Record, which reads the order from the source, signs a
 * record and stores it create-only under an id made of order number and fingerprint. The gates and
 * Approval go through Read, which finds the record by the same id, compares it with the order and
 * verifies the signature over the same encoding. Read and Record must therefore change together: a
 * record that Read would not accept is no approval, yet still occupies its id.
 */
#include "app/connections/intake_approvals.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/store/errors.h"

namespace kalvento::app::connections {

namespace orders = domain::orders;
namespace bp = domain::batchproduction;
namespace signatures = domain::signatures;

// These names are part of the signed bytes. Renaming or reordering them changes what SignedPayload
// encodes, and records signed earlier no longer verify.
const jsonx::Fields<IntakeAccount>& IntakeAccount::JsonFields() {
  static const jsonx::Fields<IntakeAccount> fields{
      jsonx::Field<&IntakeAccount::id>("ID"),
      jsonx::Field<&IntakeAccount::username>("Username"),
      jsonx::Field<&IntakeAccount::role>("Role"),
      jsonx::Field<&IntakeAccount::source>("Source"),
      jsonx::Field<&IntakeAccount::tenant>("Tenant"),
  };
  return fields;
}

const jsonx::Fields<IntakeDrawing>& IntakeDrawing::JsonFields() {
  static const jsonx::Fields<IntakeDrawing> fields{
      jsonx::Field<&IntakeDrawing::image>("image"),
  };
  return fields;
}

namespace {

const store::Collection& ApprovalsCollection() {
  // The name is a constant, parsed once on first use; value() relies on that parse succeeding.
  static const store::Collection collection =
      store::ParseCollection(kIntakeApprovalsCollection).value();
  return collection;
}

errs::Error IntakeFault(apperr::Code code) { return apperr::New(code); }

// Takes the number as stored, so the same test serves the account at signing and the decoded
// record at reading.
bool SignerRole(std::uint8_t role) {
  return role == static_cast<std::uint8_t>(bp::AccountRole::kAdmin) ||
         role == static_cast<std::uint8_t>(bp::AccountRole::kPharmacist);
}

}  // namespace

// The members left out when empty matter to the signature: a cleared signature and algorithm
// vanish from the payload, and an internal approval carries neither method nor drawing in its
// bytes.
const jsonx::Fields<IntakeRecord>& IntakeRecord::JsonFields() {
  static const jsonx::Fields<IntakeRecord> fields{
      jsonx::Field<&IntakeRecord::fingerprint>("fingerprint"),
      jsonx::Field<&IntakeRecord::schema>("schema"),
      jsonx::Field<&IntakeRecord::tenant>("tenant"),
      jsonx::Field<&IntakeRecord::order_number>("orderNumber"),
      jsonx::Field<&IntakeRecord::shop_id>("shopId"),
      jsonx::Field<&IntakeRecord::created_at>("createdAt"),
      jsonx::Field<&IntakeRecord::signed_by>("signedBy"),
      jsonx::Field<&IntakeRecord::signed_at>("signedAt"),
      jsonx::Field<&IntakeRecord::account>("account"),
      jsonx::Field<&IntakeRecord::signature>("signature", jsonx::kOmitEmpty),
      jsonx::Field<&IntakeRecord::algorithm>("algorithm", jsonx::kOmitEmpty),
      jsonx::Field<&IntakeRecord::method>("method", jsonx::kOmitEmpty),
      jsonx::Field<&IntakeRecord::drawing>("drawing", jsonx::kOmitEmpty),
  };
  return fields;
}

bool IntakeRecord::ValidMethod() const {
  if (schema == kIntakeSchemaInternal) return !drawing && method.empty();
  if (schema == kIntakeSchemaDrawn) {
    // The drawing's presence is tested before it is dereferenced. An unknown schema falls through
    // to false.
    return method == "drawn" && drawing &&
           signatures::Validate(signatures::Drawing{.image = drawing->image}).has_value();
  }
  return false;
}

std::string IntakeRecordID(std::string_view number, std::string_view fingerprint) {
  std::string message;
  message.reserve(number.size() + 1 + fingerprint.size());
  message.append(number);
  // The zero byte marks where the number ends. Number "12" with fingerprint "3" and number "1"
  // with fingerprint "23" would both hash "123" without it.
  message.push_back('\0');
  message.append(fingerprint);
  return encoding::EncodeHex(ossl::SHA256(message));
}

namespace {

// The payload the signature covers: the record without signature and
// algorithm.
errs::Result<std::string> SignedPayload(IntakeRecord record) {
  record.signature.clear();
  record.algorithm.clear();
  return jsonx::Encode(record);
}

}  // namespace

errs::Result<bool> OrderIntakeApprovals::Rehearsing(const ctx::Context& c,
                                                    const tenant::ID& pharmacy) const {
  // A failure to learn the mode goes back to the caller as an error and is not taken as either
  // answer.
  if (!options_.rehearsing) return false;
  return options_.rehearsing(c, pharmacy);
}

errs::Result<void> OrderIntakeApprovals::Available() const {
  // Covers only what reading needs. Record also needs the order source and the clock and checks
  // for them itself.
  if (!options_.store || !options_.signer) return errs::Fail(IntakeFault("internal.unavailable"));
  return {};
}

errs::Result<orders::IntakeApproval> OrderIntakeApprovals::Approval(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    const orders::Order& order) {
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  // Answered before the store is looked at, so this works without one; required stays at its
  // default even for an order that needs an approval.
  if (rehearsing) return orders::IntakeApproval{};
  return Read(c, pharmacy, order);
}

errs::Result<orders::IntakeApproval> OrderIntakeApprovals::Read(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                const orders::Order& order) {
  orders::IntakeApproval out;
  // Set first, so that each later return of an unapproved result still says whether an approval is
  // needed.
  out.required = order.NeedsIntakeApproval();
  KV_TRY(Available());
  if (order.intake_fingerprint.empty()) return out;
  auto got = options_.store->Documents().Get(
      c, pharmacy, ApprovalsCollection(),
      IntakeRecordID(order.number.String(), order.intake_fingerprint));
  if (!got) {
    // Only a missing document means "not approved". Other store failures are passed on, so that an
    // outage is not mistaken for a missing signature.
    if (errs::Is(got.error(), store::kErrNotFound)) return out;
    return errs::Fail(got.error());
  }
  IntakeRecord record;
  // A payload that cannot be decoded is an error, whereas a decoded record that does not match is
  // merely no approval.
  KV_TRY(jsonx::Decode(got->payload, record));

  // The id covers only number and fingerprint, so a record can be found and still not belong to
  // the order: with the same number and fingerprint but another creation time it is read here and
  // rejected. The signer's tenant, role and id are tested again as stored, independently of the
  // checks made when signing.
  const bool matches =
      record.fingerprint == order.intake_fingerprint && record.ValidMethod() &&
      record.tenant == pharmacy.String() && record.order_number == order.number.String() &&
      record.shop_id == order.shop_id && record.created_at == order.created_at &&
      !clock::IsZero(record.signed_at) && !textfold::TrimSpace(record.signed_by).empty() &&
      record.account.tenant == pharmacy.String() && SignerRole(record.account.role) &&
      !record.account.id.empty();
  if (!matches) return out;
  KV_ASSIGN_OR_RETURN(const std::string payload, SignedPayload(record));
  // The tag must be the one Record signs with. The signature also covers members not compared
  // above, such as the account's username and source.
  if (!options_.signer->Matches(release::kInternalReleaseTag, payload, record.signature)) {
    return out;
  }
  out.approved = true;
  out.signed_by = record.signed_by;
  out.signed_at = record.signed_at;
  // Internal records store an empty method, because their schema demands it; the name "internal"
  // exists only in the answer.
  out.method = record.method.empty() ? "internal" : record.method;
  return out;
}

errs::Result<orders::IntakeApproval> OrderIntakeApprovals::Approve(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    std::string_view signer_name, const bp::Account& account) {
  // Without a drawing, Record chooses the internal schema.
  return Record(c, pharmacy, number, signer_name, account, std::nullopt);
}

errs::Result<orders::IntakeApproval> OrderIntakeApprovals::ApproveDrawn(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    const std::optional<signatures::Drawing>& drawing, std::string_view signer_name,
    const bp::Account& account) {
  // The drawing is judged before the account, so a malformed one is reported as a validation fault
  // even when the account would be refused too.
  if (!drawing || !signatures::ValidateCanonical(drawing)) {
    apperr::ValidationError faults = apperr::NewValidation();
    faults.Add(*apperr::FieldByName("signatureImage"), "validation.malformed");
    return errs::Fail(*faults.Err());
  }
  if (!account.ValidFor(pharmacy)) return errs::Fail(IntakeFault("authz.forbidden"));
  return Record(c, pharmacy, number, signer_name, account, drawing);
}

namespace {

// Carries role and source over by number without checking them; a role that may not sign is
// refused later, in Record at the latest.
bp::Account AccountOf(const orders::IntakeApprover& approver) {
  return bp::Account{.id = approver.account_id,
                     .username = approver.username,
                     .role = static_cast<bp::AccountRole>(approver.role),
                     .source = static_cast<bp::AccountSource>(approver.source),
                     .tenant = approver.tenant};
}

}  // namespace

errs::Result<orders::IntakeApproval> OrderIntakeApprovals::Approve(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    const orders::IntakeApprover& approver) {
  return Approve(c, pharmacy, number, approver.name, AccountOf(approver));
}

errs::Result<orders::IntakeApproval> OrderIntakeApprovals::ApproveDrawn(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    const signatures::Drawing& drawing, const orders::IntakeApprover& approver) {
  // The drawing is wrapped in an optional for the overload above, so this route passes the same
  // checks.
  return ApproveDrawn(c, pharmacy, number, drawing, approver.name, AccountOf(approver));
}

errs::Result<orders::IntakeApproval> OrderIntakeApprovals::Record(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    std::string_view signer_name, const bp::Account& account,
    const std::optional<signatures::Drawing>& drawing) {
  // All four are needed before any work starts: the source to read the order, the clock for the
  // signing time, store and signer for the record.
  if (!options_.store || !options_.source || !options_.signer || !options_.now) {
    return errs::Fail(IntakeFault("internal.unavailable"));
  }
  // These are conditions Read sets as well. A record stored in breach of them would not count, and
  // being create-only it would block a proper approval of the same order data.
  if (account.tenant != pharmacy.String() || !SignerRole(static_cast<std::uint8_t>(account.role)) ||
      account.id.empty() || textfold::TrimSpace(signer_name).empty()) {
    return errs::Fail(IntakeFault("authz.forbidden"));
  }
  // The caller names only the number. Fingerprint, shop id and creation time come from this read,
  // so the signature binds what the source delivers now.
  auto read = options_.source->Order(c, pharmacy, number);
  if (!read) {
    if (errs::Is(read.error(), orders::kErrNotFound))
      return errs::Fail(IntakeFault("resource.not_found"));
    return errs::Fail(read.error());
  }
  const orders::Order& order = *read;
  // The record is filed under the requested number but looked up under the order's own, so the two
  // must be equal.
  if (order.number != number) return errs::Fail(IntakeFault("order.source_mismatch"));
  // Read reports an order without a fingerprint as unapproved before it looks anything up, so a
  // record for one could not be found again.
  if (!order.NeedsIntakeApproval() || order.intake_fingerprint.empty()) {
    return errs::Fail(IntakeFault("resource.precondition_failed"));
  }
  KV_ASSIGN_OR_RETURN(const orders::IntakeApproval current, Read(c, pharmacy, order));
  // Repeating an approval is harmless and keeps the first signer, time and method: a drawn
  // approval after an internal one answers with the internal one.
  if (current.approved) return current;
  if (options_.before_create) options_.before_create();

  const clock::Instant now = options_.now();
  // Read rejects a record with a zero signing time, so none is written.
  if (clock::IsZero(now)) return errs::Fail(IntakeFault("internal.unavailable"));
  // Schema, method and drawing all follow from whether a drawing was given, and must do so
  // together or ValidMethod rejects the record.
  IntakeRecord record{
      .fingerprint = order.intake_fingerprint,
      .schema = std::string(drawing ? kIntakeSchemaDrawn : kIntakeSchemaInternal),
      .tenant = pharmacy.String(),
      .order_number = number.String(),
      .shop_id = order.shop_id,
      .created_at = order.created_at,
      .signed_by = std::string(signer_name),
      .signed_at = now,
      .account = IntakeAccount{.id = account.id,
                               .username = account.username,
                               .role = static_cast<std::uint8_t>(account.role),
                               .source = static_cast<std::uint8_t>(account.source),
                               .tenant = account.tenant},
      .signature = {},
      .algorithm = {},
      .method = drawing ? "drawn" : "",
      .drawing = std::nullopt,
  };
  if (drawing) record.drawing = IntakeDrawing{.image = drawing->image};
  // The order matters: the drawing is already in the record and so covered by the signature, while
  // signature and algorithm are filled in only after the payload was encoded. The record is then
  // encoded a second time, now with both, for storage.
  KV_ASSIGN_OR_RETURN(const std::string payload, SignedPayload(record));
  record.signature = options_.signer->Mac(release::kInternalReleaseTag, payload);
  record.algorithm = std::string(release::kAlgorithm);
  KV_ASSIGN_OR_RETURN(std::string stored, jsonx::Encode(record));

  // Create-only closes the gap between the read above and this write: a second approval for the
  // same id fails here and does not overwrite the first.
  auto put = options_.store->Documents().Put(
      c, pharmacy, ApprovalsCollection(),
      store::PutRequest{.id = IntakeRecordID(number.String(), order.intake_fingerprint),
                        .payload = std::move(stored),
                        .indexes = {},
                        .expected_version = store::kCreateOnly});
  if (!put) {
    if (errs::Is(put.error(), store::kErrAlreadyExists) ||
        errs::Is(put.error(), store::kErrVersionConflict)) {
      // Another approval won the race: its record stands, if it is sound.
      KV_ASSIGN_OR_RETURN(const orders::IntakeApproval winner, Read(c, pharmacy, order));
      // The caller gets the winner's signer and time, not its own. If the stored record does not
      // match the order, the approval is refused and that record is left in place.
      if (winner.approved) return winner;
      return errs::Fail(IntakeFault("resource.precondition_failed"));
    }
    return errs::Fail(put.error());
  }
  // Built from the record just stored, without another read; required is known to be true from the
  // check on the order above.
  return orders::IntakeApproval{.required = true,
                                .approved = true,
                                .signed_by = record.signed_by,
                                .signed_at = record.signed_at,
                                .method = drawing ? "drawn" : "internal"};
}

errs::Result<void> OrderIntakeApprovals::Check(const ctx::Context& c, const tenant::ID& pharmacy,
                                               const orders::Order& order) {
  return CheckGate(c, pharmacy, false, order);
}

errs::Result<void> OrderIntakeApprovals::CheckGate(const ctx::Context& c,
                                                   const tenant::ID& pharmacy, bool skip_signature,
                                                   const orders::Order& order) {
  // Demonstration mode is asked first, so that it passes without a store or signer. Missing
  // evidence is tested before skip_signature, because skipping waives the signature only.
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return {};
  KV_TRY(Available());
  if (order.IsIntakeStage() && order.IsWaitingForIntakeEvidence()) {
    return errs::Fail(IntakeFault("resource.precondition_failed"));
  }
  if (skip_signature) return {};
  return CheckSignature(c, pharmacy, order);
}

errs::Result<void> OrderIntakeApprovals::CheckSignature(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        const orders::Order& order) {
  // The mode is asked again because this gate can also be entered directly, without CheckGate.
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return {};
  // Tested before the order is looked at, so even an order that needs no approval is refused while
  // store or signer is missing.
  KV_TRY(Available());
  if (!order.NeedsIntakeApproval()) return {};
  KV_ASSIGN_OR_RETURN(const orders::IntakeApproval approval, Read(c, pharmacy, order));
  if (!approval.approved) return errs::Fail(IntakeFault("resource.precondition_failed"));
  return {};
}

// Needs no order, so it can be asked ahead of a step; passing says nothing about whether a
// particular order is approved.
errs::Result<void> OrderIntakeApprovals::Ready(const ctx::Context& c,
                                               const tenant::ID& pharmacy) const {
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return {};
  return Available();
}

errs::Result<void> IntakeReady(const OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy) {
  // The mode can be asked only through the object, so a null one is refused even for a pharmacy in
  // demonstration mode. The two functions below do the same.
  if (intake == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return intake->Ready(c, pharmacy);
}

errs::Result<void> CheckIntake(OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy, bool skip_signature,
                               const orders::Order& order) {
  if (intake == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return intake->CheckGate(c, pharmacy, skip_signature, order);
}

errs::Result<void> CheckIntakeSignature(OrderIntakeApprovals* intake, const ctx::Context& c,
                                        const tenant::ID& pharmacy, const orders::Order& order) {
  if (intake == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return intake->CheckSignature(c, pharmacy, order);
}

}  // namespace kalvento::app::connections
