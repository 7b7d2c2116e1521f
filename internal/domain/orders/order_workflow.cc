/*
 * Decides whether an order may be filled, printed or advanced, by joining the pharmacy's workflow
 * policy with the intake approval. Each gate first reads the policy, then hands it the order as
 * plain words, and only when nothing blocks asks for the signature. A policy that cannot be read
 * ends the gate with that error, so no gate opens without one.
 */
#include "internal/domain/orders/order_workflow.h"

#include <string>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::orders {

namespace workflow = domain::workflow;

namespace {

errs::Error Refused() { return apperr::New("resource.precondition_failed"); }

bool Fulfilling(Status status) {
  return status == kStatusManufactured || status == kStatusPickupReady;
}

}  // namespace

workflow::Facts WorkflowFactsOf(const Order& order) {
  return workflow::Facts{
      .status = std::string(order.status.String()),
      .payment = std::string(order.payment.String()),
      .prescription = std::string(order.prescription.String()),
      .delivery_type = order.SourceDeliveryValue(),
      .channel = std::string(order.channel.WireString()),
      .pending = order.status_pending,
  };
}

errs::Result<workflow::Policy> OrderWorkflow::Policy(const ctx::Context& c,
                                                     const tenant::ID& pharmacy) {
  if (!reader_) return errs::Fail(apperr::New("internal.unavailable"));
  return reader_->Workflow(c, pharmacy);
}

errs::Result<void> OrderWorkflow::Filling(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const Order& order) {
  KV_ASSIGN_OR_RETURN(const workflow::Policy policy, Policy(c, pharmacy));
  const std::string reason = policy.FillingBlocker(WorkflowFactsOf(order));
  if (!reason.empty()) {
    // The policy's reason gets a prefix, so status_not_allowed becomes filling_status_not_allowed;
    // only that reason also carries the order's status.
    apperr::ParamMap params{{"reason", "filling_" + reason}};
    if (reason == "status_not_allowed")
      params.emplace("status", std::string(order.status.String()));
    return errs::Fail(
        apperr::New("resource.precondition_failed").WithParams(apperr::MustParams(params)));
  }
  auto gate = CheckIntakeSignature(intake_.get(), c, pharmacy, order);
  if (!gate) {
    // Only a refusal is reworded as a missing approval. Other failures pass through unchanged, so
    // an outage does not look like an unsigned order.
    if (!apperr::HasCode(gate.error(), "resource.precondition_failed")) return gate;
    return errs::Fail(apperr::New("resource.precondition_failed")
                          .WithParams(apperr::MustParams({{"reason", "filling_approval_required"}}))
                          .Wrap(gate.error()));
  }
  return {};
}

errs::Result<bool> OrderWorkflow::Printable(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const Order& order) {
  KV_ASSIGN_OR_RETURN(const workflow::Policy policy, Policy(c, pharmacy));
  const workflow::Facts facts = WorkflowFactsOf(order);
  const std::string reason =
      Fulfilling(order.status) ? policy.FulfilmentBlocker(facts) : policy.FillingBlocker(facts);
  // A policy block is an answer, false, while a failed signature check below comes back as an
  // error.
  if (!reason.empty()) return false;
  KV_TRY(CheckIntakeSignature(intake_.get(), c, pharmacy, order));
  return true;
}

errs::Result<void> OrderWorkflow::WorkingForm(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const Order& order) {
  KV_ASSIGN_OR_RETURN(const bool printable, Printable(c, pharmacy, order));
  if (!printable) return errs::Fail(Refused());
  return {};
}

errs::Result<void> OrderWorkflow::AdvancementGate(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  bool skip_signature, const Order& order) {
  KV_ASSIGN_OR_RETURN(const workflow::Policy policy, Policy(c, pharmacy));
  if (order.status_pending) return errs::Fail(Refused());
  // Orders in later statuses skip the policy's blockers and depend on the signature check alone.
  if (order.IsIntakeStage() || order.status == kStatusInProcess) {
    if (!policy.FulfilmentBlocker(WorkflowFactsOf(order)).empty()) return errs::Fail(Refused());
  }
  // Skipping the approval waives the signature, not the gates' ability to
  // decide: without approvals outside demonstration nothing advances.
  if (skip_signature) return IntakeReady(intake_.get(), c, pharmacy);
  return CheckIntakeSignature(intake_.get(), c, pharmacy, order);
}

}  // namespace kalvento::domain::orders
