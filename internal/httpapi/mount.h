#pragma once

// The API router with every route family mounted in its place.

#include <memory>

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/options.h"

namespace kalvento::httpapi {

// Builds the API router with every route family.
std::shared_ptr<chain::APIMux> NewAPIMux(const Options& options);

// What the sign-in, session, account and session-policy routes take of the
// options.
auth::AuthDeps AuthDepsOf(const Options& options);

}  // namespace kalvento::httpapi
