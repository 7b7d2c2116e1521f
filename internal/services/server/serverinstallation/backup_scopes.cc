/*
 * Lists the scopes of a backup, looking up the pharmacy each time the returned function runs.
 */
#include "internal/services/server/serverinstallation/backup_scopes.h"

#include <vector>

namespace kalvento::app::installation {

serverbackups::ScopesFunc PharmacyBackupScopes(const InstallationPharmacies& pharmacies) {
  return [pharmacies](const ctx::Context& c) -> errs::Result<std::vector<tenant::ID>> {
    std::vector<tenant::ID> out{tenant::Platform()};
    if (!pharmacies.Named()) return out;
    errs::Result<tenant::ID> current = pharmacies.Current(c);
    if (current) {
      // Only kErrNoPharmacy leaves the platform alone; other errors fail the call rather than
      // silently omit the pharmacy.
      out.push_back(*current);
    } else if (!errs::Is(current.error(), kErrNoPharmacy)) {
      return errs::Fail(current.error());
    }
    return out;
  };
}

}  // namespace kalvento::app::installation
