#pragma once

// The workstation's pairing controller: the installation flow's network
// steps while a desktop installation is pending. Each step decodes its
// form, finds the installation directory and its key, takes the
// directory's lock and runs the pairing step (networkjoin::PairingSteps)
// over the records there; once redeem has activated the installation the
// window's continuation activates it in place.

#include <memory>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/network/networkjoin/server_call.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::installation {

class NativeNetworkController {
 public:
  NativeNetworkController(startup::InstalledSettingsLoader load, startup::VaultOpener open,
                          clock::NowFunc now, networkjoin::ServerCall call)
      : load_(std::move(load)),
        open_(std::move(open)),
        now_(std::move(now)),
        call_(std::move(call)) {}

  // Serves POST "/api/v1/installation/network/<step>" for step "begin",
  // "prepare", "poll", "redeem" or "renew": the pairing result
  // {phase "pending", candidate}, {phase "renewal-required", reason
  // "expired"} or {phase "restart-required"}, or a fault.
  void Serve(httpx::ResponseWriter& w, httpx::Request& r, std::string_view step) const;

 private:
  startup::InstalledSettingsLoader load_;
  startup::VaultOpener open_;
  clock::NowFunc now_;
  networkjoin::ServerCall call_;
};

// The deployment's controller: one for "desktop" over the loader and the
// key vault, none (and no error) for "server"; any other deployment fails
// with the personal-configuration error.
errs::Result<std::shared_ptr<NativeNetworkController>> DefaultNativeNetworkController(
    std::string_view deployment, startup::InstalledSettingsLoader load, startup::VaultOpener open);

}  // namespace kalvento::app::installation
