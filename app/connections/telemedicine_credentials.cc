/*
 * Hands a login held in memory to its one owner pharmacy and answers other requests with an error.
 */
#include "app/connections/telemedicine_credentials.h"

#include "internal/integrations/telemedicine/errors.h"

namespace kalvento::app::connections {

errs::Result<TelemedicineCredentialSource::Credentials>
TelemedicineCredentialSource::TelemedicineCredentials(const ctx::Context&,
                                                      const tenant::ID& pharmacy) {
  if (pharmacy.IsZero()) return errs::Fail(telemedicine::kErrPharmacyRequired);
  // The login counts as missing only when all three fields are empty; one with just a host is
  // returned as it stands.
  const bool no_login =
      credentials_.host.empty() && credentials_.email.empty() && credentials_.password.empty();
  if (owner_.IsZero() || no_login || pharmacy != owner_) {
    return errs::Fail(telemedicine::kErrNotConfigured);
  }
  return credentials_;
}

}  // namespace kalvento::app::connections
