#pragma once

// The HTTP client the dashboard requests (and every other request to the
// partner platform) are sent with.

#include <chrono>
#include <memory>

#include "internal/platform/httpx/client.h"

namespace kalvento::integrations::telemedicine {

// One exchange per request, redirects handed back as answers, each request
// (its answer read included) bounded by the time limit.
struct HTTPClient {
  std::shared_ptr<const httpx::RoundTripper> transport{};
  // Zero or less: no limit of the client's own.
  std::chrono::nanoseconds timeout{0};
};

}  // namespace kalvento::integrations::telemedicine
