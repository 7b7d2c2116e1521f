#pragma once

// A handler for tests and fuzz targets of the server: it reads the request
// body and answers with the number of bytes it could read, so that every
// request's answer shows how much of its body the server handed over.

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpx::servertest {

// Answers "<bytes read>" with a Content-Length; a request to "/unread"
// leaves its body to the server.
Handler BodyLengthHandler();

}  // namespace kalvento::httpx::servertest
