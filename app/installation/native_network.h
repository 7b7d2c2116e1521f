#pragma once

// The workstation's pairing controller: the installation flow's network
// steps while a desktop installation is pending. Each step runs under the
// installation directory's lock, reads the pairing records there, speaks
// to the server named by the stored connection document over TLS under
// that document's own CA only, and moves the records on: the pending
// record and first attempt (begin), the candidate (prepare, poll), a fresh
// attempt once the window has ended (renew) and, once the server has
// enrolled the workstation, its network activation and activation
// (redeem), after which the installation is active and the window's
// continuation activates it in place.

#include <memory>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::installation {

// The server's network-setup paths the steps call.
inline constexpr std::string_view kNetworkSetupTimePath = "/api/v1/network-setup/time";
inline constexpr std::string_view kNetworkSetupPreparePath = "/api/v1/network-setup/prepare";
inline constexpr std::string_view kNetworkSetupPollPath = "/api/v1/network-setup/poll";
inline constexpr std::string_view kNetworkSetupRedeemPath = "/api/v1/network-setup/redeem";

class NativeNetworkController {
 public:
  NativeNetworkController(startup::InstalledSettingsLoader load, startup::VaultOpener open,
                          clock::NowFunc now)
      : load_(std::move(load)), open_(std::move(open)), now_(std::move(now)) {}

  // Serves POST "/api/v1/installation/network/<step>" for step "begin",
  // "prepare", "poll", "redeem" or "renew": the pairing result
  // {phase "pending", candidate}, {phase "renewal-required", reason
  // "expired"} or {phase "restart-required"}, or a fault.
  void Serve(httpx::ResponseWriter& w, httpx::Request& r, std::string_view step) const;

 private:
  startup::InstalledSettingsLoader load_;
  startup::VaultOpener open_;
  clock::NowFunc now_;
};

// The deployment's controller: one for "desktop" over the loader and the
// key vault, none (and no error) for "server"; any other deployment fails
// with the personal-configuration error.
errs::Result<std::shared_ptr<NativeNetworkController>> DefaultNativeNetworkController(
    std::string_view deployment, startup::InstalledSettingsLoader load, startup::VaultOpener open);

}  // namespace kalvento::app::installation
