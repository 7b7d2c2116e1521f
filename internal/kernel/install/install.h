#pragma once

// Preparing the data directory of an installation on the file system.

#include <sys/types.h>

#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::install {

// Creates the directory and its missing parents (mode 0700 under the
// process's file-creation mask; an existing directory is left as it is),
// then, on every call, hands it to the group (when one is named; the owner
// stays) and sets its mode (when not 0; permission bits and the
// set-group-id bit). The platform word only picks the command that the
// message of a refused group change names. Stops at the first failing step
// and leaves what the earlier steps did.
errs::Result<void> Apply(std::string_view dir, std::string_view group, mode_t mode,
                         std::string_view platform);

}  // namespace kalvento::install
