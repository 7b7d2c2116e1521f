#pragma once

// Refusals of a method a route does not serve.

#include <string>
#include <vector>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::response {

// Whether the request's method is one of methods (byte for byte), or HEAD
// while GET is listed; otherwise answers MethodNotAllowed and returns false.
bool Allow(httpx::ResponseWriter& w, const httpx::Request& r,
           const std::vector<std::string>& methods);

// Sets Allow to AllowValue(methods) and answers request.method_not_allowed
// with the parameter "allowed" of the same value.
void MethodNotAllowed(httpx::ResponseWriter& w, const std::vector<std::string>& methods);

// The listed methods, with HEAD when GET is listed, each once, in byte order,
// joined by ", " ("GET, HEAD, POST").
std::string AllowValue(const std::vector<std::string>& methods);

}  // namespace kalvento::httpapi::response
