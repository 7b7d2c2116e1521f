#pragma once

// The database out of reach: a connection refused or lost, or a server that
// is shutting down or starting up. Such failures pass with time, unlike a
// wrong statement or a refused password, so the layers above answer them
// apart (the HTTP API with 503 and a Retry-After).

#include "internal/platform/errs/errs.h"

namespace kalvento::pg {

// Marks the failures of an unreachable database; tested with IsUnavailable.
inline const errs::Error kErrUnavailable = errs::New("pg: the database is unavailable");

// err with its text unchanged, marked as kErrUnavailable.
errs::Error MarkUnavailable(errs::Error err);

// Whether err's chain says the database is out of reach: a marked failure,
// a statement on a connection already lost, or the server's own word
// (SQLSTATE class 08, connection exception, or 57P01 to 57P03, shutting
// down, crashed or not accepting connections yet).
bool IsUnavailable(const errs::Error& err);

}  // namespace kalvento::pg
