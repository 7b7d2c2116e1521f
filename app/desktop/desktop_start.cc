#include "app/desktop/desktop_start.h"

#include "internal/services/startup/setup_required.h"
#include "internal/webui/embed.h"

namespace kalvento::app::desktop {

errs::Result<std::shared_ptr<DesktopContinuation>> DesktopContinuation::Open(const ctx::Context& c,
                                                                             DesktopStart start,
                                                                             std::string version,
                                                                             logx::Logger logger) {
  std::shared_ptr<DesktopContinuation> continuation(
      new DesktopContinuation(c, std::move(start), std::move(version), std::move(logger)));
  DesktopContinuation& self = *continuation;
  errs::Result<startup::Config> config = self.start_.load_config();
  if (config) {
    KV_ASSIGN_OR_RETURN(std::unique_ptr<DesktopRuntime> runtime,
                        DesktopRuntime::Open(c, *config, self.start_.openers(*config),
                                             self.version_, self.logger_));
    sync::MutexLock lock(self.mu_);
    self.runtime_ = std::move(runtime);
    return continuation;
  }
  if (!errs::As<startup::NativeSetupRequired>(config.error()) || !self.start_.installation) {
    return errs::Fail(config.error());
  }
  KV_ASSIGN_OR_RETURN(std::shared_ptr<installation::NativeInstallationContinuation> flow,
                      self.start_.installation());
  sync::MutexLock lock(self.mu_);
  self.installation_ = std::move(flow);
  return continuation;
}

httpx::Handler DesktopContinuation::Handler() {
  return [self = shared_from_this()](httpx::ResponseWriter& w, httpx::Request& r) {
    self->Serve(w, r);
  };
}

bool DesktopContinuation::Pending() {
  sync::MutexLock lock(mu_);
  return runtime_ == nullptr;
}

void DesktopContinuation::Serve(httpx::ResponseWriter& w, httpx::Request& r) {
  httpx::Handler workstation;
  std::shared_ptr<installation::NativeInstallationContinuation> flow;
  {
    sync::MutexLock lock(mu_);
    if (runtime_ != nullptr) workstation = runtime_->Handler();
    flow = installation_;
  }
  if (workstation) return workstation(w, r);
  if (r.url.path == "/api/v1/setup/state") {
    return flow->ServeNativeSetupState(
        w, r, [this](const startup::Config& config) { return Activate(config); });
  }
  flow->ServeHTTP(w, r);
}

errs::Result<httpx::Handler> DesktopContinuation::Activate(const startup::Config& config) {
  sync::MutexLock lock(mu_);
  if (runtime_ == nullptr) {
    KV_ASSIGN_OR_RETURN(
        runtime_, DesktopRuntime::Open(c_, config, start_.openers(config), version_, logger_));
    logger_.Info("workstation activated");
  }
  return runtime_->Handler();
}

errs::Result<void> DesktopContinuation::Close() {
  sync::MutexLock lock(mu_);
  if (runtime_ == nullptr) return {};
  return runtime_->Close();
}

errs::Result<void> RunDesktop(const ctx::Context& c, DesktopStart start, DesktopWindow& window,
                              std::string version, const logx::Logger& logger) {
  if (webui::IsPlaceholder()) {
    logger.Warn(
        "this build carries the placeholder web interface; the workstation shows no "
        "working pages");
  }
  KV_ASSIGN_OR_RETURN(std::shared_ptr<DesktopContinuation> continuation,
                      DesktopContinuation::Open(c, std::move(start), std::move(version), logger));
  WindowOptions options;
  options.setup_files = std::make_shared<nativesetup::SetupFiles>(window.Dialog());
  errs::Result<void> ran = window.Run(options, continuation->Handler());
  options.setup_files->Stop();
  errs::Result<void> closed = continuation->Close();
  if (!ran && !closed) return errs::Fail(errs::Join({ran.error(), closed.error()}));
  if (!ran) return ran;
  return closed;
}

}  // namespace kalvento::app::desktop
