#pragma once

// Which workstation (station) an API request speaks for, carried in the
// request context so that handlers deep in the route tree can read it without
// parsing the request again.

#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::station {

// The station identifier the context carries; "" when none.
std::string From(const ctx::Context& c);
// A context carrying the identifier.
ctx::Context WithID(const ctx::Context& parent, std::string_view id);

// The station the request names: the header X-Station-Id, or else the
// member "stationId" of a JSON body, trimmed; "" when none. A body read
// ahead for it is put back whole and unchanged.
std::string Named(httpx::Request& r);

// Finds the station the request names, from the header X-Station-Id or else
// from the member "stationId" of a JSON body, and calls next with it in the
// request context. Nothing is granted by the station here; an identifier
// outside the station grammar is refused as request.invalid_parameter
// "stationId" before next runs. A body that was read ahead is handed to next
// whole and unchanged.
httpx::Handler Resolve(httpx::Handler next);

}  // namespace kalvento::httpapi::station
