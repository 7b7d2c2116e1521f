#pragma once

// The idle timeout of sessions, read and written through two doors: the
// staff API (GET and PUT /api/v1/session-policy) and the server console,
// which share the answer written here. On a server installation only the
// console may change it.

#include <string_view>

#include "internal/platform/httpx/handler.h"
#include "internal/services/server/sessionpolicy/store.h"

namespace kalvento::httpapi {

class APIMux;
struct AuthDeps;

inline constexpr std::string_view kPolicySourceLocal = "local";
inline constexpr std::string_view kPolicySourceServer = "server";

// GET and PUT /api/v1/session-policy over the options' session policy.
void RegisterSessionPolicyRoutes(APIMux& mux, const AuthDeps& options);

// The part both doors share: internal.unavailable without a policy; for PUT
// the strictly decoded {idleTimeoutSeconds} validated and saved; then, for
// every method, the value read back with its source and whether this
// caller may edit it.
void ServeSessionPolicy(httpx::ResponseWriter& w, httpx::Request& r,
                        sessionpolicy::SessionPolicy* policy, std::string_view source,
                        bool editable);

}  // namespace kalvento::httpapi
