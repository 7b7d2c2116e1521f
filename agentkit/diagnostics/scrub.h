#pragma once

// What a report may carry: every text is scrubbed of addresses, credentials,
// personal data and home-directory user names and bounded; file paths are
// shortened; lists are cut. Browser reports are checked against limits.

#include <optional>
#include <string>
#include <string_view>

#include "agentkit/diagnostics/details.h"

namespace kalvento::agentkit::diagnostics {

// Texts are cut to this many bytes before scrubbing and after it.
inline constexpr std::size_t kScrubInputBytes = 16384;
inline constexpr std::size_t kScrubbedBytes = 2048;

// The scrubbed, bounded, valid UTF-8 form of a text.
std::string CleanText(std::string_view text);

// A source path shortened to the part below the program family's own source
// roots (or the web bundle's paths), else its last element; then scrubbed.
std::string SourceFile(std::string_view path);

// A cleaned copy: texts scrubbed, file names shortened, invalid codes and
// statuses dropped, the last 8 exceptions with their last 50 frames each.
std::optional<Details> CleanDetails(const std::optional<Details>& details);

// Whether a report of the browser stays within the limits it may use
// (absent details are valid).
bool ValidFrontendDetails(const std::optional<Details>& details);

}  // namespace kalvento::agentkit::diagnostics
