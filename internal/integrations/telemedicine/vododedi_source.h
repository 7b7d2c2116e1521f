#pragma once

// The dashboard adapter as a prescription source: the contract, the inbox,
// the authoritative refresh, the mail templates and the assignments, each
// passed to the adapter. The adapter's own operations (dashboard session,
// pharmacy profile, probe, warm set, fetch times) are reached through
// Adapter().

#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/integrations/telemedicine/vododedi.h"

namespace kalvento::integrations::telemedicine {

class VododediSource final : public rx::Source,
                             public rx::InboxSource,
                             public rx::AuthoritativeAcceptanceRefresher,
                             public rx::AssignmentSource,
                             public MailTemplateSource {
 public:
  // The adapter is required.
  explicit VododediSource(std::shared_ptr<Vododedi> adapter);

  Vododedi& Adapter() const { return *adapter_; }
  const std::shared_ptr<Vododedi>& SharedAdapter() const { return adapter_; }

  rx::Capabilities Capabilities() override { return adapter_->Capabilities(); }
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& tenant) override;
  errs::Result<rx::CatalogPage> ListInventoryProducts(const ctx::Context& c,
                                                      const tenant::ID& tenant,
                                                      const rx::PageRequest& page) override;
  errs::Result<rx::PrescriptionPage> ListPrescriptions(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       const rx::PageRequest& page) override;
  errs::Result<rx::StatusUpdateResult> UpdatePrescriptionStatus(
      const ctx::Context& c, const tenant::ID& tenant, const rx::StatusUpdate& update) override;
  errs::Result<rx::PrescriptionPage> ListPrescriptionInbox(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const rx::PageRequest& page) override;
  errs::Result<void> RefreshCatalogue(const ctx::Context& c, const tenant::ID& tenant) override;
  errs::Result<void> RefreshPrescriptions(const ctx::Context& c, const tenant::ID& tenant) override;
  errs::Result<rx::AssignmentState> ReadAssignment(const ctx::Context& c, const tenant::ID& tenant,
                                                   std::string_view prescription_id,
                                                   std::string_view prescription_number,
                                                   std::string_view order_number) override;
  errs::Result<void> WriteAssignment(const ctx::Context& c, const tenant::ID& tenant,
                                     const rx::AssignmentState& state) override;
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) override;

 private:
  std::shared_ptr<Vododedi> adapter_;
};

}  // namespace kalvento::integrations::telemedicine
