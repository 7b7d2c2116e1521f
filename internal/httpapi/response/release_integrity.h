#pragma once

// The integrity state of a released batch, told to the client in a header.

#include <string_view>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::response {

// Sets X-Kalvento-Release-Integrity to the trimmed status when it is a token
// of 1 to 32 ASCII letters, digits, ".", "_" or "-". An empty status sets
// nothing; anything else sets nothing and is logged at error level. Never
// fails the answer.
void ReleaseIntegrity(httpx::ResponseWriter& w, std::string_view status);

}  // namespace kalvento::httpapi::response
