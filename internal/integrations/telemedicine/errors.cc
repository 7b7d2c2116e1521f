#include "internal/integrations/telemedicine/errors.h"

namespace kalvento::integrations::telemedicine {

bool Unconfigured(const errs::Error& err) {
  if (!err) return false;
  return errs::Is(err, kErrNotConfigured) || errs::Is(err, kErrHostNotBare) ||
         errs::Is(err, kErrPharmacyUnidentified);
}

}  // namespace kalvento::integrations::telemedicine
