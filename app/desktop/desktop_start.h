#pragma once

// The desktop edition's start: an active installation runs its workstation
// at once; a pending one shows the installation flow (the workstation's
// pairing with its server) and, once a set-up-state request finds the
// installation active, opens the workstation in place, without a restart.

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/desktop_runtime.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"

namespace kalvento::app::desktop {

struct DesktopStart {
  // The configuration of an active installation; startup::NativeSetupRequired
  // while it is pending.
  std::function<errs::Result<startup::Config>()> load_config;
  // The installation flow's handler, built only while pending.
  std::function<errs::Result<std::shared_ptr<installation::NativeInstallationContinuation>>()>
      installation;
  // The openers of this machine's devices for an active configuration.
  std::function<DesktopOpeners(const startup::Config&)> openers;
};

class DesktopContinuation : public std::enable_shared_from_this<DesktopContinuation> {
 public:
  // Loads the configuration and opens the workstation, or builds the
  // installation flow when the installation is pending.
  static errs::Result<std::shared_ptr<DesktopContinuation>> Open(const ctx::Context& c,
                                                                 DesktopStart start,
                                                                 std::string version,
                                                                 logx::Logger logger);

  // The window's handler: the workstation's once it is open, before that
  // the installation flow's.
  httpx::Handler Handler();
  bool Pending();
  // Closes the workstation (once; later calls answer the first result).
  errs::Result<void> Close();

 private:
  DesktopContinuation(const ctx::Context& c, DesktopStart start, std::string version,
                      logx::Logger logger)
      : c_(c), start_(std::move(start)), version_(std::move(version)), logger_(std::move(logger)) {}

  void Serve(httpx::ResponseWriter& w, httpx::Request& r);
  errs::Result<httpx::Handler> Activate(const startup::Config& config);

  ctx::Context c_;
  DesktopStart start_;
  std::string version_;
  logx::Logger logger_;
  sync::Mutex mu_;
  std::unique_ptr<DesktopRuntime> runtime_ KV_GUARDED_BY(mu_);
  std::shared_ptr<installation::NativeInstallationContinuation> installation_ KV_GUARDED_BY(mu_);
};

// The start of the desktop edition: the placeholder warning, the
// continuation, the window until it closes, then the workstation's close
// (errors joined).
errs::Result<void> RunDesktop(const ctx::Context& c, DesktopStart start, DesktopWindow& window,
                              std::string version, const logx::Logger& logger);

}  // namespace kalvento::app::desktop
