#pragma once

// The error of an installation that is not active yet. A leaf: the loaders
// of the activated runtime fail with it and the configuration loader passes
// it on, and neither needs the other's header for it.

#include <span>
#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::app::startup {

// The native-installation-setup error: the installation flow must finish
// before the runtime can start.
inline const errs::Error kErrNativeInstallationSetup =
    errs::New("app: native installation setup must finish before runtime startup");

// The installation is not active yet. Its text is the native-installation-
// setup message and it unwraps to kErrNativeInstallationSetup, so
// errs::Is(err, kErrNativeInstallationSetup) holds for it and
// errs::As<NativeSetupRequired>(err) finds its facts.
class NativeSetupRequired final : public errs::Node {
 public:
  NativeSetupRequired(std::string deployment, bool pairing_pending, bool prepared)
      : deployment_(std::move(deployment)),
        pairing_pending_(pairing_pending),
        prepared_(prepared) {}

  // "server" or "desktop": the installation role.
  const std::string& Deployment() const { return deployment_; }
  // A workstation pairing is waiting for its server.
  bool PairingPending() const { return pairing_pending_; }
  // A server profile is sealed but not yet activated.
  bool Prepared() const { return prepared_; }

  std::string Message() const override { return kErrNativeInstallationSetup.Message(); }
  std::span<const errs::Error> Causes() const override { return {&kErrNativeInstallationSetup, 1}; }

  // The error value carrying these facts.
  static errs::Error Make(std::string deployment, bool pairing_pending, bool prepared);

 private:
  std::string deployment_;
  bool pairing_pending_;
  bool prepared_;
};

}  // namespace kalvento::app::startup
