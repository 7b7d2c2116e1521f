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

namespace kalvento::desktopprinting {

// The cause of the fault a request gets while the workstation has no usable
// server connection.
inline const errs::Error kErrServerRequired =
    errs::New("networkclient: the operation requires the server");

// internal.unavailable caused by kErrServerRequired.
errs::Error ServerRequired();

// A whole answer of the server, its body read up to the client's limit.
struct Reply {
  int status = 0;
  httpx::Header header;
  std::string body;
};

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
