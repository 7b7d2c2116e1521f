#pragma once

// Report frames from our own stack text (errs::Stack::Text): one line per
// frame, innermost first, "#N 0xADDR in FUNCTION at FILE:LINE", FUNCTION
// "??" when unknown and " at FILE:LINE" left out when the file is unknown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/diagnostics/details.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::agentkit::diagnostics {

// One parsed line of the stack text.
struct StackLine {
  // The function's name without its argument list; "??" when unknown.
  std::string function;
  // Empty when the line names no source location.
  std::string file;
  std::int64_t line = 0;
};

// One line of the text; none when it is not a frame line.
std::optional<StackLine> ParseStackLine(std::string_view text);

// The frames of a captured stack, outermost first, leaving out those of this
// component and of the logging facility (the report's own machinery).
std::vector<Frame> StackFrames(const errs::Stack& stack);
std::vector<Frame> StackFramesFromText(std::string_view text);

// The frames of a caught failure's stack text, outermost first: only frames
// located in our source files (".cc", ".h"), without the stack capture's own
// frames and without the recovering middleware.
std::vector<Frame> PanicStackFrames(std::string_view text);

}  // namespace kalvento::agentkit::diagnostics
