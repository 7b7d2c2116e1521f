#pragma once

// The operating system's failure of one operation on a path, as the runtime
// words it: "open /x/kalvento.log: Permission denied".

#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::oserror {

errs::Error OSError(std::string_view op, std::string_view path, int err);

}  // namespace kalvento::oserror
