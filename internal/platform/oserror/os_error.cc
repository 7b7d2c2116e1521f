/*
 * Builds the message from the errno value passed in, so later changes to errno do not affect it.
 */
#include "internal/platform/oserror/os_error.h"

#include <cstring>

#include "internal/platform/format/format.h"

namespace kalvento::oserror {

errs::Error OSError(std::string_view op, std::string_view path, int err) {
  return errs::New(format::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace kalvento::oserror
