#pragma once

// The digest that tells repeats of one report apart from new reports.

#include <optional>
#include <string>
#include <string_view>

#include "agentkit/diagnostics/details.h"

namespace kalvento::agentkit::diagnostics {

// SHA-256 (32 bytes) over the compact JSON object of source, category and,
// when present, the details.
std::string DiagnosticKey(std::string_view source, std::string_view category,
                          const std::optional<Details>& details);

}  // namespace kalvento::agentkit::diagnostics
