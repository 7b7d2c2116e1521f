#pragma once

// What request bodies the API accepts: one JSON object of at most 1 MiB,
// declared as application/json, unless a raw policy names the route.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/kernel/apperr/codes.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::body {

// The fixed limit of JSON bodies.
inline constexpr std::int64_t kJSONBodyLimit = 1048576;

// A route that takes a raw body (an uploaded picture, say).
struct RawPolicy {
  // The request method it applies to, compared byte for byte.
  std::string method;
  // The exact URL path it applies to.
  std::string path;
  // The body limit; 0 or less means kJSONBodyLimit.
  std::int64_t max_bytes = 0;
  // Accepted media types; an entry ending in "*" accepts every type that
  // begins with the part before the "*".
  std::vector<std::string> media_types;
  // The code of the too-large refusal.
  apperr::Code too_large_code = "request.body_too_large";
  // The guard leaves the media type to the handler, which calls RawMediaType
  // once it has authenticated the caller.
  bool media_type_after_authentication = false;
};

// Answers a refused request with its fault.
using Refuse = std::function<void(httpx::ResponseWriter&, const errs::Error&)>;

}  // namespace kalvento::httpapi::body
