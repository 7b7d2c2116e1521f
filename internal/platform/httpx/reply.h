#pragma once

// Small plain answers shared by the router and handlers: text errors, 404 and
// redirects. Their status lines and bodies are fixed texts that clients and
// tests rely on, so every route answers these cases alike.

#include <string>
#include <string_view>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpx {

// Answers `code` with the text and a line break as a plain-text body
// ("Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff"); a Content-Length set before is dropped.
void Error(ResponseWriter& w, std::string_view text, int code);

// The text with & < > " ' written as HTML character references.
std::string HTMLEscape(std::string_view s);

// 404 with the body "404 page not found\n".
void NotFound(ResponseWriter& w, Request& r);
Handler NotFoundHandler();

// Answers `code` with "Location: url". A relative url is made absolute
// against the request path and cleaned (a trailing "/" kept); bytes from 0x80
// up are written as %xx. A GET or HEAD without a Content-Type set gets
// "text/html; charset=utf-8", and a GET also a short HTML body linking the
// target.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code);
Handler RedirectHandler(std::string url, int code);

}  // namespace kalvento::httpx
