#pragma once

// The activation step of the server installation: a checked database and a
// chosen network address become an installed server. It makes the server's
// own certificate authority and TLS certificate, prepares the database for
// real, seals the server profile into the installation directory and
// commits the activation; a prepared profile whose activation failed is
// finished by the resume call without new certificates or database work.

#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/serverinstallation/installation_forms.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"
#include "internal/services/server/serverinstallation/native_server_database.h"
#include "internal/services/startup/key_provider.h"

namespace kalvento::app::installation {

// Reset together with an owner is request.invalid_parameter; field faults
// are one validation.failed fault.
errs::Result<void> ValidateNativeServerRequest(const NativeServerRequest& request);

// What the activation step works with.
struct NativeServerActivation {
  NativeServerSetup setup;
  // Re-reads the key from the protected storage.
  startup::VaultOpener open;
  NativeProfileConfig config_from_profile;
};

// Runs the activation for the state the inspection found: a new
// installation ("awaiting-choice", with the request) or the resume of a
// prepared one ("awaiting-activation", with the prepared profile). Every
// failure is a fault. The whole step ends after 15 seconds.
errs::Result<void> ActivateNativeServer(const NativeServerActivation& deps, const ctx::Context& ctx,
                                        const config::Lookup& settings, std::string_view key,
                                        std::string_view state, const bootstrap::Profile* prepared,
                                        const NativeServerRequest* request);

// A server profile with a database and a listener whose TLS configuration
// builds now and from which a runtime configuration builds.
errs::Result<void> ValidateNativeServerProfile(const NativeServerActivation& deps,
                                               const config::Lookup& settings, std::string_view key,
                                               const bootstrap::Profile& profile);
// The profile check, then the runtime probe of its database.
errs::Result<void> VerifyNativeServer(const NativeServerActivation& deps, const ctx::Context& ctx,
                                      const config::Lookup& settings, std::string_view key,
                                      const bootstrap::Profile& profile);

// A failure to write the installation records: setup.already_completed
// when someone else prepared the directory first, else
// internal.unavailable; success stays success.
errs::Result<void> NativeServerPublicationError(errs::Result<void> written);

// Wipes the listener's private key of a profile, and of a runtime
// configuration (whose master key wipes itself).
void ClearNativeServerProfile(bootstrap::Profile& profile);
void ClearNativeServerConfig(startup::Config& config);

}  // namespace kalvento::app::installation
