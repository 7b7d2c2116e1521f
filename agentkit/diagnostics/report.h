#pragma once

// Building report records from failures and handing them to a sink. Nothing
// here fails towards its caller: reporting never disturbs the reporter.

#include <optional>
#include <string>
#include <string_view>

#include "agentkit/diagnostics/details.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::agentkit::diagnostics {

// A record of a failure: the fault and its chain of wrapped causes as up to 8
// exceptions (the fault itself last), or one exception "Error" with the
// message when there is no fault; the main exception without frames of its
// own gets the caller's stack. Not yet cleaned.
Details ErrorDetails(std::string_view message, const errs::Error& err);

// The cleaned record of a caught handler failure with its text value and
// the stack text where it happened; none without a value.
std::optional<Details> PanicDetails(const std::optional<std::string>& value,
                                    std::string_view stack);

// Hands an allowlisted, cleaned event to the sink; drops it silently when the
// allowlist refuses it or there is no sink. The sink's fault is ignored.
void EmitDetails(Sink* sink, std::string_view project, std::string_view source,
                 std::string_view category, const std::optional<Details>& details);

}  // namespace kalvento::agentkit::diagnostics
