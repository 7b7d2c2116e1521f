#pragma once

// What the runtime's handler, logger and panic observer share: the role's
// projects and their sinks (absent while reporting is off).

#include <memory>

#include "agentkit/diagnostics/details.h"

namespace kalvento::agentkit::diagnostics {

struct Reporting {
  Projects projects;
  std::shared_ptr<Sink> backend_sink;
  std::shared_ptr<Sink> web_sink;
};

}  // namespace kalvento::agentkit::diagnostics
