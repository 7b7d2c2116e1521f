#pragma once

// The crash-report runtime of a server process, started once before anything
// else of the start and closed after everything else: its reporting settings
// come from the process environment, its release is the program's version.

#include <utility>

#include "agentkit/diagnostics/runtime.h"
#include "internal/kernel/config/lookup.h"

namespace kalvento::serverdiagnostics {

// The runtime for the process kind "server"; never absent (without a
// reporting endpoint it reports nothing and still serves the front-end
// report route).
agentkit::diagnostics::Runtime StartServerDiagnostics(const config::Lookup& env);

// Closes the runtime when the scope ends, on every way out: what is still
// queued is sent then.
class DiagnosticsAtEnd {
 public:
  explicit DiagnosticsAtEnd(agentkit::diagnostics::Runtime diagnostics)
      : diagnostics_(std::move(diagnostics)) {}
  ~DiagnosticsAtEnd() { diagnostics_.Close(); }
  DiagnosticsAtEnd(const DiagnosticsAtEnd&) = delete;
  DiagnosticsAtEnd& operator=(const DiagnosticsAtEnd&) = delete;

  const agentkit::diagnostics::Runtime& runtime() const { return diagnostics_; }

 private:
  const agentkit::diagnostics::Runtime diagnostics_;
};

}  // namespace kalvento::serverdiagnostics
