#pragma once

// The workstation's own requests to the server it was paired with, as the
// print flow needs them; the workstation's client of its server implements
// the port.

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/network/networkforward/forwarder.h"

namespace kalvento::desktopprinting {

// The fault of a request while the workstation has no usable server
// connection and its cause, and a whole answer of the server: the reverse
// proxy's own, since the print flow's requests take the same way.
using networkforward::kErrServerRequired;
using networkforward::Reply;
using networkforward::ServerRequired;

class ServerExchange {
 public:
  virtual ~ServerExchange() = default;
  // One request of the workstation's own with the device token and the
  // staff member's server session.
  virtual errs::Result<Reply> Exchange(const ctx::Context& c, std::string_view method,
                                       std::string_view path_and_query,
                                       std::optional<std::string> body = std::nullopt) const = 0;
  // The value of the staff member's session cookie; empty when there is none.
  virtual std::string SessionCookie() const = 0;
};

}  // namespace kalvento::desktopprinting
