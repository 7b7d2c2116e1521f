#pragma once

// A point in time that travels in JSON as an RFC 3339 text: the answers'
// name for the codec's instant, which the request records below the HTTP
// edge share.

#include "internal/platform/jsonx/offset_instant.h"

namespace kalvento::httpapi::response {

using Instant = jsonx::OffsetInstant;

}  // namespace kalvento::httpapi::response
