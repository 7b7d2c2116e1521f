#include "internal/services/server/servermanagement/backup_scopes.h"

#include <utility>
#include <vector>

#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::servermanagement {

serverbackups::ScopesFunc BoundBackupScopes(ReadRepository records) {
  return [records](const ctx::Context& c) -> errs::Result<std::vector<tenant::ID>> {
    KV_ASSIGN_OR_RETURN(const LoadedInstallation read, LoadBound(c, &records));
    std::vector<tenant::ID> out{tenant::Platform()};
    if (read.bound) out.push_back(read.installation.tenant);
    return out;
  };
}

}  // namespace kalvento::servermanagement
