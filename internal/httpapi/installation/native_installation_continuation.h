#pragma once

// The installation handler as the window's continuation sees it: behind
// the cross-site guard, with the set-up-state entry that activates an
// installation the API has made active, in place.

#include <functional>
#include <memory>
#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"

namespace kalvento::httpapi::installation {

// Serves one request, with the activation callback when the window's
// continuation offers one (else null).
using NativeInstallationServe = std::function<void(httpx::ResponseWriter&, httpx::Request&,
                                                   const app::installation::NativeActivation*)>;

// The serve function behind the cross-site guard (no public origin is
// configured, so only the window's own origin passes a state-changing
// request that names one).
std::shared_ptr<app::installation::NativeInstallationContinuation>
NewNativeInstallationContinuation(NativeInstallationServe serve);

// Answers GET "/api/v1/setup/state" of an active installation: the runtime
// configuration is built from the profile and handed to the activation
// callback, whose handler then answers this same request. Any failure is
// internal.unavailable.
void ContinueNativeInstallationState(
    httpx::ResponseWriter& w, httpx::Request& r, std::string_view kind,
    const config::Lookup& settings, std::string_view key, const bootstrap::Profile& profile,
    const app::installation::NativeProfileConfig& config_from_profile,
    const app::installation::NativeActivation& activate);

}  // namespace kalvento::httpapi::installation
