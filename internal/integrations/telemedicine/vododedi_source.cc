/*
 * Presents the adapter's assignment read and write as a source of its own, passing arguments,
 * results and errors through unchanged. It shares ownership of the adapter, which therefore lives
 * at least as long as the source.
 */
#include "internal/integrations/telemedicine/vododedi_source.h"

#include <utility>

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

VododediSource::VododediSource(std::shared_ptr<Vododedi> adapter) : adapter_(std::move(adapter)) {
  // Tests the member because the parameter has been moved from; the forwarding methods rely on
  // this check.
  if (adapter_ == nullptr) throw errs::Panic("telemedicine: the dashboard source needs an adapter");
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

}  // namespace kalvento::integrations::telemedicine
