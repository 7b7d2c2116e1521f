/*
 * Decides whether a chosen prescription and order may be linked, and makes the link under a lease.
 * Preview checks the input, reads both records through the source, picks a reason and hashes the
 * state into a version. Assign runs Preview again while it holds the lease, compares the outcome
 * with the caller's version, writes and reads back. Nothing is kept between the two calls: the
 * version handed back by the caller ties them together.
 */
#include "internal/domain/prescriptions/assignment.h"

#include "internal/domain/prescriptions/manual.h"
#include "internal/domain/prescriptions/request_error.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::prescriptions {
namespace {

// The fault of one selection value, naming its field so that the user
// learns which entry to correct and, for a long one, the limit.
errs::Error SelectionValueFault(std::string_view field, std::string_view v) {
  if (v.empty()) return NewRequestError("validation.required", field, -1, 0);
  if (v.size() > kMaxSelectionBytes) {
    return NewRequestError("validation.too_long", field, -1,
                           static_cast<std::int64_t>(kMaxSelectionBytes));
  }
  // Spaces inside a value pass, those at its ends do not. The explicit length 3 keeps the NUL in
  // the set; without it the view would end before that character.
  if (textfold::TrimSpace(v) != v ||
      v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return NewRequestError("validation.malformed", field, -1, 0);
  }
  return {};
}

errs::Result<void> ValidateSelection(const AssignmentSelection& s) {
  // The first fault ends the loop, so a call reports at most one field, in this order.
  for (const auto& [field, v] : {std::pair{kFieldPrescriptionID, &s.prescription_id},
                                 std::pair{kFieldPrescriptionNumber, &s.prescription_number},
                                 std::pair{kFieldOrderNumber, &s.order_number}}) {
    if (errs::Error fault = SelectionValueFault(field, *v)) return errs::Fail(std::move(fault));
  }
  return {};
}

// The first match wins. Identity is tested first, because the link fields of some other record say
// nothing about the selection.
std::string_view EligibilityReason(const AssignmentSelection& s, const AssignmentState& st) {
  if (st.prescription_id != s.prescription_id || st.prescription_number != s.prescription_number ||
      st.order_number != s.order_number) {
    return kAssignmentSourceMismatch;
  }
  // A link to the selected order itself counts too, so assigning the same pair twice is refused.
  if (!st.linked_order_number.empty()) return kAssignmentPrescriptionLinked;
  if (!st.order_prescription_id.empty()) return kAssignmentOrderLinked;
  if (st.prepaid) return kAssignmentPrepaid;
  return {};
}

// Both directions must agree: for rx-1 and B-7 the prescription must name B-7 and the order must
// name rx-1. A link seen from one side only is not confirmed.
bool LinkConfirmed(const AssignmentSelection& s, const AssignmentState& st) {
  return st.prescription_id == s.prescription_id &&
         st.prescription_number == s.prescription_number && st.order_number == s.order_number &&
         st.linked_order_number == s.order_number && st.order_prescription_id == s.prescription_id;
}

}  // namespace

const jsonx::Fields<AssignmentSelection>& AssignmentSelection::JsonFields() {
  static const jsonx::Fields<AssignmentSelection> fields{
      jsonx::Field<&AssignmentSelection::prescription_id>("prescriptionId"),
      jsonx::Field<&AssignmentSelection::prescription_number>("prescriptionNumber"),
      jsonx::Field<&AssignmentSelection::order_number>("orderNumber"),
  };
  return fields;
}

// These keys and their order are the input of AssignmentVersion. Renaming, adding or moving one
// changes the digests, and Assign then refuses versions handed out before.
const jsonx::Fields<AssignmentState>& AssignmentState::JsonFields() {
  static const jsonx::Fields<AssignmentState> fields{
      jsonx::Field<&AssignmentState::prescription_id>("prescriptionId"),
      jsonx::Field<&AssignmentState::prescription_number>("prescriptionNumber"),
      jsonx::Field<&AssignmentState::order_number>("orderNumber"),
      jsonx::Field<&AssignmentState::linked_order_number>("linkedOrderNumber"),
      jsonx::Field<&AssignmentState::order_prescription_id>("orderPrescriptionId"),
      jsonx::Field<&AssignmentState::prescription_customer>("prescriptionCustomer"),
      jsonx::Field<&AssignmentState::order_customer>("orderCustomer"),
      jsonx::Field<&AssignmentState::status>("status"),
      jsonx::Field<&AssignmentState::prepaid>("prepaid"),
  };
  return fields;
}

const jsonx::Fields<AssignmentPreview>& AssignmentPreview::JsonFields() {
  static const jsonx::Fields<AssignmentPreview> fields{
      jsonx::Field<&AssignmentPreview::state>("state"),
      jsonx::Field<&AssignmentPreview::reason>("reason"),
      jsonx::Field<&AssignmentPreview::version>("version"),
  };
  return fields;
}

std::string AssignmentVersion(const AssignmentState& state) {
  // Only texts, a word and a flag: nothing that JSON cannot carry.
  auto json = jsonx::Encode(state, jsonx::WriteOptions{.strings = jsonx::StringMode::kEscapeHTML});
  if (!json) throw errs::Panic("prescriptions: assignment state has no JSON form");
  // The 32 digest bytes become 64 digits, the length Assign demands.
  return encoding::EncodeHex(ossl::SHA256(*json));
}

errs::Result<AssignmentPreview> AssignmentService::Preview(
    const ctx::Context& c, const tenant::ID& tenant, const AssignmentSelection& selection) const {
  KV_TRY(CheckTenant(tenant));
  KV_TRY(ValidateSelection(selection));
  if (!source) return errs::Fail(kErrAssignmentUnavailable);
  KV_ASSIGN_OR_RETURN(
      AssignmentState state,
      source->ReadAssignment(c, tenant, selection.prescription_id, selection.prescription_number,
                             selection.order_number));
  std::string reason(EligibilityReason(selection, state));
  // The state is read first, so that the user still sees it.
  const Capabilities caps = source->Capabilities();
  // This overrides a reason found in the records: a prepaid order in test mode yields
  // source_unavailable, not prepaid.
  if (caps.test_mode || !caps.AllowsManualWrites()) reason = kAssignmentSourceUnavailable;
  // Must run before the state is moved into the result. Neither the reason nor the capabilities
  // enter the hash.
  std::string version = AssignmentVersion(state);
  return AssignmentPreview{
      .state = std::move(state), .reason = std::move(reason), .version = std::move(version)};
}

errs::Result<AssignmentState> AssignmentService::Assign(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        const AssignmentSelection& selection,
                                                        std::string_view version) const {
  KV_TRY(CheckTenant(tenant));
  if (!lease || !source) return errs::Fail(kErrAssignmentUnavailable);
  // A wrong length is refused before the lease is taken; the digits themselves are compared inside
  // it.
  if (version.size() != kVersionLength) return errs::Fail(kErrAssignmentChanged);
  AssignmentState confirmed;
  const LeaseRun run = lease->RunExclusive(
      c, tenant, kLeaseName, [&](const ctx::Context& held) -> errs::Result<void> {
        // Assign does not validate the selection itself; this call does.
        KV_ASSIGN_OR_RETURN(const AssignmentPreview fresh, Preview(held, tenant, selection));
        // Both tests are needed: if the source enters test mode after the user's preview, the
        // version stays the same and only the reason shows it.
        if (!fresh.reason.empty() || fresh.version != version) {
          return errs::Fail(kErrAssignmentChanged);
        }
        KV_TRY(source->WriteAssignment(held, tenant, fresh.state));
        auto back = source->ReadAssignment(held, tenant, selection.prescription_id,
                                           selection.prescription_number, selection.order_number);
        // The write has already reported success here, so the link may exist. The joined error
        // carries both the missing confirmation and its cause.
        if (!back) return errs::Fail(errs::Join({kErrAssignmentNotConfirmed, back.error()}));
        if (!LinkConfirmed(selection, *back)) return errs::Fail(kErrAssignmentNotConfirmed);
        confirmed = std::move(*back);
        return {};
      });
  if (run.err) return errs::Fail(run.err);
  // No error and no run: the function was not called, for instance because the lease is held
  // elsewhere.
  if (!run.ran) return errs::Fail(kErrAssignmentUnavailable);
  return confirmed;
}

}  // namespace kalvento::domain::prescriptions
