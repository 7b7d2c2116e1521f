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
#include "internal/integrations/telemedicine/ports.h"
#include "internal/integrations/telemedicine/vododedi.h"

namespace kalvento::integrations::telemedicine {

class VododediSource final : public ForwardedPorts<Vododedi>,
                             public domain::prescriptions::AssignmentSource {
 public:
  // The adapter is required.
  explicit VododediSource(std::shared_ptr<Vododedi> adapter);

  Vododedi& Adapter() const { return *adapter_; }

  domain::prescriptions::Capabilities Capabilities() override { return adapter_->Capabilities(); }
  errs::Result<domain::prescriptions::AssignmentState> ReadAssignment(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view prescription_id,
      std::string_view prescription_number, std::string_view order_number) override;
  errs::Result<void> WriteAssignment(const ctx::Context& c, const tenant::ID& tenant,
                                     const domain::prescriptions::AssignmentState& state) override;

 private:
  errs::Result<Vododedi*> Backend(const ctx::Context&, const tenant::ID&) override {
    return adapter_.get();
  }

  std::shared_ptr<Vododedi> adapter_;
};

}  // namespace kalvento::integrations::telemedicine
