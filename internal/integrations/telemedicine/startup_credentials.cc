/*
 * Answers the configured login to its owner; the zero pharmacy is tested first, so it gets
 * kErrPharmacyRequired even when nothing is configured.
 */
#include "internal/integrations/telemedicine/startup_credentials.h"

#include "internal/integrations/telemedicine/errors.h"

namespace kalvento::integrations::telemedicine {

errs::Result<Credentials> TelemedicineCredentialSource::TelemedicineCredentials(
    const ctx::Context&, const tenant::ID& pharmacy) {
  if (pharmacy.IsZero()) return errs::Fail(kErrPharmacyRequired);
  // One filled field already counts as a login, and a partial one is returned as it stands.
  const bool no_login =
      credentials_.host.empty() && credentials_.email.empty() && credentials_.password.empty();
  if (owner_.IsZero() || no_login || pharmacy != owner_) {
    return errs::Fail(kErrNotConfigured);
  }
  return credentials_;
}

}  // namespace kalvento::integrations::telemedicine
