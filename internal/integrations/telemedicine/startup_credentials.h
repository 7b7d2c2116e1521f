#pragma once

// The dashboard account of the start-up settings: one pharmacy's host,
// e-mail and password, answered to that pharmacy alone.

#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine {

class TelemedicineCredentialSource final : public CredentialSource {
 public:
  TelemedicineCredentialSource(tenant::ID owner, Credentials credentials)
      : owner_(std::move(owner)), credentials_(std::move(credentials)) {}

  // The owner's credentials. An empty pharmacy is kErrPharmacyRequired;
  // any other pharmacy, and every pharmacy when there is no owner or no
  // dashboard login at all, kErrNotConfigured.
  errs::Result<Credentials> TelemedicineCredentials(const ctx::Context& c,
                                                    const tenant::ID& pharmacy) override;

 private:
  const tenant::ID owner_;
  const Credentials credentials_;
};

}  // namespace kalvento::integrations::telemedicine
