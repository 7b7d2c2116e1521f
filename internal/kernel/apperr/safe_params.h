#pragma once

// Parameters built from values a failure carries, where a value that breaks
// the parameter rules must not cost the fault itself.

#include <optional>
#include <string_view>

#include "internal/kernel/apperr/params.h"

namespace kalvento::apperr {

// The candidates when they keep the parameter rules; otherwise none, with an
// error line naming what was dropped under message.
std::optional<Params> SafeParams(const ParamMap& candidates, std::string_view message);

}  // namespace kalvento::apperr
