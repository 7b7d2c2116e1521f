#pragma once

// Helpers shared by the settings tests.

#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::settings::fixtures {

// Whether the first fault in err's chain has the code.
inline bool FaultIs(const errs::Error& err, std::string_view code) {
  auto fault = apperr::From(err);
  return fault && fault->code().String() == code;
}

}  // namespace kalvento::domain::settings::fixtures
