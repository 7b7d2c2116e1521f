#pragma once

// The installation API's answer when the installation directory cannot be
// locked, and the refusal of a personal installation whose configuration is
// missing or broken.

#include "internal/platform/errs/errs.h"

namespace kalvento::app {

// A personal installation whose manifest, settings or directories cannot be
// used; existing data is kept as it is.
inline const errs::Error kErrNativePersonalConfiguration = errs::New(
    "app: the personal installation configuration is missing or invalid; preserve existing data "
    "and restore a valid configuration before starting");

// Another process holds the installation's lock: resource.locked; any other
// failure to take it: setup.storage_unavailable.
errs::Error NativeBootstrapFault(const errs::Error& err);

}  // namespace kalvento::app
