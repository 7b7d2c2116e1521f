#include "internal/integrations/telemedicine/vododedi_source.h"

#include <utility>

namespace kalvento::integrations::telemedicine {

VododediSource::VododediSource(std::shared_ptr<Vododedi> adapter) : adapter_(std::move(adapter)) {
  if (adapter_ == nullptr) throw errs::Panic("telemedicine: the dashboard source needs an adapter");
}

errs::Result<void> VododediSource::InvalidateOrders(const ctx::Context& c,
                                                    const tenant::ID& tenant) {
  return adapter_->InvalidateOrders(c, tenant);
}

errs::Result<rx::CatalogPage> VododediSource::ListInventoryProducts(const ctx::Context& c,
                                                                    const tenant::ID& tenant,
                                                                    const rx::PageRequest& page) {
  return adapter_->ListInventoryProducts(c, tenant, page);
}

errs::Result<rx::PrescriptionPage> VododediSource::ListPrescriptions(const ctx::Context& c,
                                                                     const tenant::ID& tenant,
                                                                     const rx::PageRequest& page) {
  return adapter_->ListPrescriptions(c, tenant, page);
}

errs::Result<rx::StatusUpdateResult> VododediSource::UpdatePrescriptionStatus(
    const ctx::Context& c, const tenant::ID& tenant, const rx::StatusUpdate& update) {
  return adapter_->UpdatePrescriptionStatus(c, tenant, update);
}

errs::Result<rx::PrescriptionPage> VododediSource::ListPrescriptionInbox(
    const ctx::Context& c, const tenant::ID& tenant, const rx::PageRequest& page) {
  return adapter_->ListPrescriptionInbox(c, tenant, page);
}

errs::Result<void> VododediSource::RefreshCatalogue(const ctx::Context& c,
                                                    const tenant::ID& tenant) {
  return adapter_->RefreshCatalogue(c, tenant);
}

errs::Result<void> VododediSource::RefreshPrescriptions(const ctx::Context& c,
                                                        const tenant::ID& tenant) {
  return adapter_->RefreshPrescriptions(c, tenant);
}

errs::Result<rx::AssignmentState> VododediSource::ReadAssignment(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view prescription_id,
    std::string_view prescription_number, std::string_view order_number) {
  return adapter_->ReadAssignment(c, tenant, prescription_id, prescription_number, order_number);
}

errs::Result<void> VododediSource::WriteAssignment(const ctx::Context& c, const tenant::ID& tenant,
                                                   const rx::AssignmentState& state) {
  return adapter_->WriteAssignment(c, tenant, state);
}

errs::Result<std::vector<domain::customermail::Template>> VododediSource::MailTemplates(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) {
  return adapter_->MailTemplates(c, tenant, kind);
}

}  // namespace kalvento::integrations::telemedicine
