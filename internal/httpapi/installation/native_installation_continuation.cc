#include "internal/httpapi/installation/native_installation_continuation.h"

#include <optional>

#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/server/serverinstallation/native_server_setup.h"

namespace kalvento::httpapi::installation {
namespace {

namespace startup = app::startup;
using app::installation::ClearNativeServerConfig;
using app::installation::NativeActivation;
using app::installation::NativeInstallationContinuation;
using app::installation::NativeProfileConfig;

class NativeGuardedInstallation final : public NativeInstallationContinuation {
 public:
  explicit NativeGuardedInstallation(NativeInstallationServe serve)
      : serve_(std::move(serve)), guard_(origin::Guard(std::nullopt)) {}

  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) override {
    guard_([this](httpx::ResponseWriter& gw, httpx::Request& gr) { serve_(gw, gr, nullptr); })(w,
                                                                                               r);
  }

  void ServeNativeSetupState(httpx::ResponseWriter& w, httpx::Request& r,
                             const NativeActivation& activate) override {
    guard_([this, &activate](httpx::ResponseWriter& gw, httpx::Request& gr) {
      serve_(gw, gr, &activate);
    })(w, r);
  }

 private:
  NativeInstallationServe serve_;
  httpx::Middleware guard_;
};

void InstallContinuationUnavailable(httpx::ResponseWriter& w, const errs::Error& cause = {}) {
  response::Error(w, cause ? apperr::New("internal.unavailable").Wrap(cause)
                           : apperr::New("internal.unavailable"));
}

}  // namespace

std::shared_ptr<NativeInstallationContinuation> NewNativeInstallationContinuation(
    NativeInstallationServe serve) {
  return std::make_shared<NativeGuardedInstallation>(std::move(serve));
}

void ContinueNativeInstallationState(httpx::ResponseWriter& w, httpx::Request& r,
                                     std::string_view kind, const config::Lookup& settings,
                                     std::string_view key, const bootstrap::Profile& profile,
                                     const NativeProfileConfig& config_from_profile,
                                     const NativeActivation& activate) {
  const std::string provider(
      textfold::TrimSpace(config::Get(settings, "KALVENTO_KEY_PROVIDER").value_or("")));
  if (r.method != "GET" || r.context.Done() || provider != "os" || profile.role != kind ||
      !config_from_profile || !activate) {
    return InstallContinuationUnavailable(w);
  }
  errs::Result<startup::Config> config = config_from_profile(settings, key, profile);
  if (!config) return InstallContinuationUnavailable(w, config.error());
  config->SetPrivateUser(true);
  errs::Result<httpx::Handler> runtime = activate(*config);
  // The runtime keeps its own copy; the listener key of this one goes now
  // (the master key wipes itself).
  ClearNativeServerConfig(*config);
  if (!runtime || !*runtime) {
    return InstallContinuationUnavailable(w, runtime ? errs::Error() : runtime.error());
  }
  (*runtime)(w, r);
}

}  // namespace kalvento::httpapi::installation
