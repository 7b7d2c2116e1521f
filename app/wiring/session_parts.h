#pragma once

// The parts of the runtime that deal with people and with the traffic to
// the partner platform: the session token signer and idle tracking, the two
// throttles, the set-up record, the sign-in service, the partner traffic
// with the set-up's check of partner credentials, and the keys and time
// zone the runtime derives from its configuration.

#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/options.h"
#include "internal/httpapi/settings/setup_routes.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/imagefetch/imagefetch.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/sessionpolicy/held.h"
#include "internal/services/signin/service.h"
#include "internal/services/standins/stand_ins.h"
#include "internal/services/startup/config.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::setup {
class Repository;
class PartnerVerification;
}  // namespace kalvento::setup
namespace kalvento::partner {
struct VododediTraffic;
}

namespace kalvento::app::wiring {

// The built-in account-service and sync origins, used when none is
// configured; they name no real host until the services exist.
inline constexpr std::string_view kProductionAccountOrigin = "https://accounts.kalvento.invalid";
inline constexpr std::string_view kDevelopmentAccountOrigin =
    "https://accounts.dev.kalvento.invalid";
inline constexpr std::string_view kProductionSyncOrigin = "https://sync.kalvento.invalid";
inline constexpr std::string_view kDevelopmentSyncOrigin = "https://sync.dev.kalvento.invalid";

// The time zone every day boundary of the runtime is computed in.
inline constexpr std::string_view kPharmacyZone = "Europe/Berlin";

struct SessionParts {
  httpapi::chain::SessionOptions sessions;
  // The stored idle timeout as sessions.policy holds it.
  std::shared_ptr<sessionpolicy::HeldPolicy> policy;
  std::shared_ptr<setup::Repository> setup;
  std::shared_ptr<signin::Service> sign_in;
  std::optional<auth::Throttle> throttle;
  std::optional<auth::Throttle> password_throttle;
  std::string sync_origin;
  std::shared_ptr<syncclient::AvatarService> avatars;
  // The one partner traffic of the process: every partner client, the
  // set-up's check and the settings' tests of the saved access wait their
  // turn in its egress.
  std::shared_ptr<const partner::VododediTraffic> traffic;
  // The set-up's check of partner credentials over that traffic and the
  // proof the completion asks for.
  std::shared_ptr<setup::PartnerVerification> partner;
  // How the pharmacy's logo (and the check's preview of it) is fetched:
  // through the guarded public client, or from the stand-ins.
  std::function<errs::Result<imagefetch::Image>(const ctx::Context&, std::string_view)> logo_fetch;
};

// The parts in their fixed order; the first failure is returned. With
// stand-ins, the account service and the partner platform are theirs, and
// the partner traffic paces toward them by a standins::StandInPacing.
// The sessions' tokens and idle windows run on now (the system clock when
// empty).
errs::Result<SessionParts> BuildSessionParts(
    std::shared_ptr<store::Store> store, const startup::Config& config,
    const std::optional<standins::StandIns>& stand_ins = {}, const clock::NowFunc& now = {});

// The set-up routes' partner check and proof: Verify and Require of the
// verification.
httpapi::settings::PartnerCheckFunc PartnerCheckOf(
    std::shared_ptr<setup::PartnerVerification> verification);
httpapi::settings::PartnerProofFunc PartnerProofOf(
    std::shared_ptr<setup::PartnerVerification> verification);

// The session token signer over the session key of the master key, made
// with the options given (none for the runtime's own).
errs::Result<auth::Signer> NewSessionSigner(const startup::Config& config,
                                            const std::vector<auth::SignerOption>& options = {});

// The key of the release signatures: its own derivation from the session
// key, so that a release signature can never pass for a session token.
errs::Result<ossl::SecretBytes> NewReleaseKey(const startup::Config& config);

// "Europe/Berlin"; refused with its reason when the zone cannot be loaded.
errs::Result<const date::time_zone*> PharmacyLocation();

// The factory of account-service clients; (link) → client. With stand-ins
// the clients trust only the stand-ins' roots and signing keys.
signin::ClientFactory AccountClientFactory(const std::optional<standins::StandIns>& stand_ins = {});

// The version the account service is told: the program's version only when
// KALVENTO_ACCOUNT_DIAGNOSTICS is set to a non-blank value.
std::string DiagnosticVersion(const config::Lookup& lookup);

// The configured account origin (trimmed), else the built-in one.
std::string AccountOriginOf(const startup::Config& config);

}  // namespace kalvento::app::wiring
