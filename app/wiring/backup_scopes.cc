/*
 * Builds the functions that tell a backup which tenants it holds. Nothing is looked up while
 * building: each call reads the binding or the current pharmacy, so a pharmacy added later is
 * included without a new function. A failed read fails the call.
 */
#include "app/wiring/backup_scopes.h"

#include <utility>
#include <vector>

#include "app/wiring/native_server_parts.h"
#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::app::wiring {

serverbackups::ScopesFunc BoundBackupScopes(
    std::shared_ptr<const servermanagement::ReadRepository> records) {
  return [records =
              std::move(records)](const ctx::Context& c) -> errs::Result<std::vector<tenant::ID>> {
    KV_ASSIGN_OR_RETURN(const servermanagement::LoadedInstallation read,
                        servermanagement::LoadBound(c, records.get()));
    std::vector<tenant::ID> out{tenant::Platform()};
    if (read.bound) out.push_back(read.installation.tenant);
    return out;
  };
}

serverbackups::ScopesFunc BackupScopesOf(const NativeServerParts* native,
                                         const installation::InstallationPharmacies& pharmacies) {
  if (native != nullptr) return BoundBackupScopes(native->records);
  // Captures a copy, so the function may outlive the caller's reference.
  return [pharmacies](const ctx::Context& c) -> errs::Result<std::vector<tenant::ID>> {
    std::vector<tenant::ID> out{tenant::Platform()};
    if (!pharmacies.Named()) return out;
    errs::Result<tenant::ID> current = pharmacies.Current(c);
    // Only kErrNoPharmacy means the platform alone. Any other error is passed on, because
    // swallowing it would give a backup that lacks the pharmacy without a word.
    if (current) {
      out.push_back(*current);
    } else if (!errs::Is(current.error(), installation::kErrNoPharmacy)) {
      return errs::Fail(current.error());
    }
    return out;
  };
}

}  // namespace kalvento::app::wiring
