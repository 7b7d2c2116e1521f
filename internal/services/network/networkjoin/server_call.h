#pragma once

// One call of a pairing step to the server's network-setup paths.

#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/connection_document.h"

namespace kalvento::networkjoin {

// The server's network-setup paths the steps call.
inline constexpr std::string_view kTimePath = "/api/v1/network-setup/time";
inline constexpr std::string_view kPreparePath = "/api/v1/network-setup/prepare";
inline constexpr std::string_view kPollPath = "/api/v1/network-setup/poll";
inline constexpr std::string_view kRedeemPath = "/api/v1/network-setup/redeem";

// POSTs body to the server's path and gives the text of its 200 answer, or
// the fault the window shows: internal.unavailable when the server is out
// of reach (naming it) or answers nonsense, its refusal otherwise.
using ServerCall = std::function<errs::Result<std::string>(
    const ctx::Context& c, const bootstrap::ServerConnection& server, std::string_view path,
    const std::string& body)>;

// The call over TLS under the connection document's own CA only, no
// redirect followed, at most 25 s and 64 KiB of answer.
ServerCall TLSServerCall();

// The server's refusal by its status: 400 request.invalid_parameter, 401
// and 403 authz.forbidden, 409 and 423 resource.locked, any other
// internal.unavailable.
errs::Error ServerRefusal(int status, std::string_view path);

// internal.unavailable for cause: the server cannot be reached or its
// answer cannot be read.
errs::Error Unavailable(const errs::Error& cause);

// internal.unavailable naming the server the connection file points at
// (parameter "server", its origin): nothing answered there as that server
// (no connection, or a TLS peer that is not the file's server).
errs::Error Unreachable(std::string_view origin, const errs::Error& cause);

}  // namespace kalvento::networkjoin
