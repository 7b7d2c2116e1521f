#pragma once

// Bytes from the system's cryptographically secure random source.

#include <cstddef>
#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::ossl {

// n fresh random bytes, or the source's failure.
errs::Result<std::string> RandomBytes(std::size_t n);

}  // namespace kalvento::ossl
