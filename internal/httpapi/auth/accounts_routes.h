#pragma once

// The accounts screen (the roster with each account's station access) and
// the password change, which ends the session that made it.

#include <memory>

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::auth {

// GET /api/v1/accounts reads the roster; POST /api/v1/accounts/refresh
// records the account directory into it first.
httpx::Handler HandleAccounts(AccountsDeps deps);
// POST /api/v1/auth/password.
httpx::Handler HandleChangePassword(std::shared_ptr<const AuthDeps> options);

// Ends the request's session everywhere: in the browser, in the account
// sessions and in the idle tracker.
void EndSession(httpx::ResponseWriter& w, const httpx::Request& r, const AuthDeps& options);

}  // namespace kalvento::httpapi::auth
