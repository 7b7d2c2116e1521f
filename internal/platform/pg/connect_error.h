#pragma once

// Errors of a failed connection attempt. libpq keeps no result object for
// them, so the attempt runs with verbose error texts, in which libpq writes
// each server message as "SEVERITY:  SQLSTATE: message" followed by DETAIL,
// HINT and LOCATION lines; that form is read back into a ServerError.

#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::pg {

// "pg: connect: <libpq's text>", wrapping a ServerError when the text holds
// a server message (the last one, when several hosts were tried).
errs::Error ConnectError(std::string_view libpq_message);

}  // namespace kalvento::pg
