#pragma once

// What the pharmacy's staff reach prescriptions through: the inbox (list,
// check, confirm, close), the assignment to a shop order, the automatic
// acceptance's state and its dry run. The routes speak only these; the
// composition root fills them with this component's services (the inbox and
// the dry run below) or with those of the integrations.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/prescriptions/audit.h"
#include "internal/domain/prescriptions/manual.h"
#include "internal/domain/prescriptions/preview.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::prescriptions {

class PrescriptionInbox {
 public:
  virtual ~PrescriptionInbox() = default;
  virtual errs::Result<std::vector<PrescriptionCheck>> Check(
      const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids) = 0;
  virtual errs::Result<std::vector<Outcome>> Confirm(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const std::vector<std::string>& ids,
                                                     const std::optional<MailOptions>& mail) = 0;
  virtual errs::Result<std::vector<Prescription>> List(const ctx::Context& c,
                                                       const tenant::ID& tenant) = 0;
  virtual errs::Result<std::vector<Outcome>> SetStatus(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       const std::vector<std::string>& ids,
                                                       std::string_view status,
                                                       const std::optional<MailOptions>& mail) = 0;
};

class PrescriptionAssignment {
 public:
  virtual ~PrescriptionAssignment() = default;
  // version is the one a preview answered.
  virtual errs::Result<AssignmentState> Assign(const ctx::Context& c, const tenant::ID& tenant,
                                               std::string_view version,
                                               const AssignmentSelection& selection) = 0;
  virtual errs::Result<AssignmentPreview> Preview(const ctx::Context& c, const tenant::ID& tenant,
                                                  const AssignmentSelection& selection) = 0;
};

// The automatic acceptance of one pharmacy as its worker sees it.
struct PrescriptionAutomationState {
  // Switched on in the pharmacy's settings.
  bool enabled = false;
  // A cycle for the pharmacy is in flight.
  bool running = false;
  prescriptions::Capabilities capabilities{};
  // The recorded runs, oldest first.
  std::vector<AuditEntry> entries{};
};

class PrescriptionAutomation {
 public:
  virtual ~PrescriptionAutomation() = default;
  virtual errs::Result<PrescriptionAutomationState> State(const ctx::Context& c,
                                                          const tenant::ID& tenant) = 0;
};

class PrescriptionPreview {
 public:
  virtual ~PrescriptionPreview() = default;
  virtual errs::Result<std::vector<PreviewRow>> PreviewPrescriptions(const ctx::Context& c,
                                                                     const tenant::ID& tenant) = 0;
};

// The inbox over the manual service.
class ManualInbox final : public PrescriptionInbox {
 public:
  explicit ManualInbox(ManualService service) : service_(std::move(service)) {}

  errs::Result<std::vector<PrescriptionCheck>> Check(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const std::vector<std::string>& ids) override;
  errs::Result<std::vector<Outcome>> Confirm(const ctx::Context& c, const tenant::ID& tenant,
                                             const std::vector<std::string>& ids,
                                             const std::optional<MailOptions>& mail) override;
  errs::Result<std::vector<Prescription>> List(const ctx::Context& c,
                                               const tenant::ID& tenant) override;
  errs::Result<std::vector<Outcome>> SetStatus(const ctx::Context& c, const tenant::ID& tenant,
                                               const std::vector<std::string>& ids,
                                               std::string_view status,
                                               const std::optional<MailOptions>& mail) override;

 private:
  ManualService service_;
};

// The pharmacy's provider gate for automatic acceptance, read per request.
using GateFunc = std::function<errs::Result<GateSettings>(const ctx::Context&, const tenant::ID&)>;

// The dry run over a source with the pharmacy's gate; a gate read error is
// passed on.
class SourcePreview final : public PrescriptionPreview {
 public:
  SourcePreview(std::shared_ptr<Source> source, GateFunc gate)
      : source_(std::move(source)), gate_(std::move(gate)) {}

  errs::Result<std::vector<PreviewRow>> PreviewPrescriptions(const ctx::Context& c,
                                                             const tenant::ID& tenant) override;

 private:
  std::shared_ptr<Source> source_;
  GateFunc gate_;
};

// Brings the shop's copy of an order up to date after an assignment.
using OrderRefreshFunc = std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&,
                                                          std::string_view order_number)>;

// The assignment service with the shop refresh after a write: a refresh
// that fails is resource.precondition_failed around its error (the link at
// the platform stays made).
class ServiceAssignment final : public PrescriptionAssignment {
 public:
  ServiceAssignment(AssignmentService service, OrderRefreshFunc refresh)
      : service_(std::move(service)), refresh_(std::move(refresh)) {}

  errs::Result<AssignmentState> Assign(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view version,
                                       const AssignmentSelection& selection) override;
  errs::Result<AssignmentPreview> Preview(const ctx::Context& c, const tenant::ID& tenant,
                                          const AssignmentSelection& selection) override;

 private:
  AssignmentService service_;
  OrderRefreshFunc refresh_;
};

}  // namespace kalvento::domain::prescriptions
