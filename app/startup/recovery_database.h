#pragma once

// The recovery target's database as a restore and the completion of an
// interrupted restore open it: a PostgreSQL store of the login that owns
// its schema, sealing under the installation's key, prepared for the
// runtime on request.

#include <memory>

#include "internal/platform/ossl/secret.h"
#include "internal/services/server/nativebackups/runtime.h"

namespace kalvento::app::startup {

std::shared_ptr<nativebackups::TargetStores> RecoveryTargetStores(
    std::shared_ptr<const ossl::SecretBytes> master_key);

}  // namespace kalvento::app::startup
