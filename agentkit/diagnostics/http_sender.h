#pragma once

// The sender that posts events to the crash-report service over HTTPS, one
// envelope per event.

#include <memory>
#include <optional>

#include "agentkit/diagnostics/client.h"
#include "agentkit/diagnostics/endpoint.h"
#include "internal/platform/httpx/client.h"

namespace kalvento::agentkit::diagnostics {

// A sender for the endpoint over a client built from the template's
// settings (a new default client without one). Redirect answers are final
// and no cookies are kept. Fails with the client's failure to start.
errs::Result<std::unique_ptr<Sender>> NewHTTPSender(
    const EndpointTarget& target, const std::optional<httpx::ClientOptions>& client_template);

}  // namespace kalvento::agentkit::diagnostics
