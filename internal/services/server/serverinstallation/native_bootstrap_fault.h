#pragma once

// The installation API's answer when the installation directory cannot be
// locked, and the refusal of a personal installation whose configuration is
// missing or broken.

#include "internal/platform/errs/errs.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::installation {

// Another process holds the installation's lock: resource.locked; any other
// failure to take it: setup.storage_unavailable.
errs::Error NativeBootstrapFault(const errs::Error& err);

}  // namespace kalvento::app::installation
