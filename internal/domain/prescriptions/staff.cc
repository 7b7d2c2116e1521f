/*
 * Connects the staff interfaces to the services behind them. Most calls are forwarded unchanged;
 * the dry run first reads the provider gate, and an assignment is followed by a refresh of the
 * shop's order.
 */
#include "internal/domain/prescriptions/staff.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::prescriptions {

errs::Result<std::vector<PrescriptionCheck>> ManualInbox::Check(
    const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids) {
  return service_.Check(c, tenant, ids);
}

errs::Result<std::vector<Outcome>> ManualInbox::Confirm(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        const std::vector<std::string>& ids,
                                                        const std::optional<MailOptions>& mail) {
  return service_.Confirm(c, tenant, ids, mail);
}

errs::Result<std::vector<Prescription>> ManualInbox::List(const ctx::Context& c,
                                                          const tenant::ID& tenant) {
  return service_.List(c, tenant);
}

errs::Result<std::vector<Outcome>> ManualInbox::SetStatus(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          const std::vector<std::string>& ids,
                                                          std::string_view status,
                                                          const std::optional<MailOptions>& mail) {
  return service_.SetStatus(c, tenant, ids, status, mail);
}

errs::Result<std::vector<PreviewRow>> SourcePreview::PreviewPrescriptions(
    const ctx::Context& c, const tenant::ID& tenant) {
  GateSettings gate;
  // Without a gate function the default settings apply, whose mode is kModeAll, so no provider is
  // refused. A failed gate read returns before the source is touched.
  if (gate_) {
    KV_ASSIGN_OR_RETURN(gate, gate_(c, tenant));
  }
  // Preview here is the namespace's free function; this class's own method has a different name
  // and does not hide it.
  return Preview(c, PreviewOptions{.tenant = tenant, .source = source_, .gate = std::move(gate)});
}

errs::Result<AssignmentState> ServiceAssignment::Assign(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        std::string_view version,
                                                        const AssignmentSelection& selection) {
  // The service takes the selection before the version, the reverse of this interface. If it
  // fails, no refresh runs.
  KV_ASSIGN_OR_RETURN(AssignmentState state, service_.Assign(c, tenant, selection, version));
  if (refresh_) {
    // The write is already done at this point. A failed refresh drops the new state and returns an
    // error, so callers must not read that error as "nothing was assigned".
    if (errs::Result<void> refreshed = refresh_(c, tenant, selection.order_number); !refreshed) {
      return errs::Fail(apperr::New("resource.precondition_failed").Wrap(refreshed.error()));
    }
  }
  return state;
}

errs::Result<AssignmentPreview> ServiceAssignment::Preview(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const AssignmentSelection& selection) {
  // Forwards to the service alone; refresh_ plays no part in a preview.
  return service_.Preview(c, tenant, selection);
}

}  // namespace kalvento::domain::prescriptions
