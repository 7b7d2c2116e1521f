#include "app/wiring/session_parts.h"

#include <date/tz.h>

#include "app/runtime/demonstration.h"
#include "internal/integrations/partner/partner.h"
#include "internal/integrations/pharmacylogo/pharmacylogo.h"
#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/crypto/master_key.h"
#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/hkdf.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/accounts/client.h"
#include "internal/services/partnerchecks/partner_checks.h"
#include "internal/services/server/sessionpolicy/repository.h"
#include "internal/services/setup/partner.h"
#include "internal/services/setup/repository.h"
#include "internal/services/syncclient/client.h"

namespace kalvento::app::wiring {

namespace {

// Chosen once: the release key is expanded from the session key under this
// label, so the two keys are never the same bytes.
constexpr std::string_view kReleaseKeyLabel = "kalvento release key v1";

// The signer and the release key both start from this derivation, bound to the platform tenant and
// the session purpose. Changing either input changes both keys, so tokens and release signatures
// made earlier would no longer verify.
errs::Result<ossl::SecretBytes> SessionKey(const startup::Config& config) {
  KV_ASSIGN_OR_RETURN(auto master, crypto::NewMasterKey(config.Inner().master_key.view()));
  return master->DeriveKey(tenant::Platform(), crypto::kPurposeSessionSecret);
}

}  // namespace

errs::Result<auth::Signer> NewSessionSigner(const startup::Config& config,
                                            const std::vector<auth::SignerOption>& options) {
  KV_ASSIGN_OR_RETURN(auto key, SessionKey(config));
  return auth::NewSigner(key.view(), options);
}

errs::Result<ossl::SecretBytes> NewReleaseKey(const startup::Config& config) {
  KV_ASSIGN_OR_RETURN(auto key, SessionKey(config));
  // The salt is empty and the label is the only thing that sets this 32-byte key apart from others
  // expanded from the session key. The same configuration yields the same key after every restart.
  return ossl::HKDFSHA256(key.view(), {}, kReleaseKeyLabel, 32);
}

errs::Result<const date::time_zone*> PharmacyLocation() {
  auto zone = clock::LoadZone(kPharmacyZone);
  if (!zone) {
    return errs::Fail(errs::Errorf("app: the pharmacy time zone %q is unusable: %w", kPharmacyZone,
                                   zone.error()));
  }
  return *zone;
}

std::string DiagnosticVersion(const config::Lookup& lookup) {
  auto value = config::Get(lookup, "KALVENTO_ACCOUNT_DIAGNOSTICS");
  // A value of only spaces counts as unset, so the result is the empty string, just as when the
  // variable is missing.
  if (!value || textfold::TrimSpace(*value).empty()) return {};
  return version::Current().version;
}

signin::ClientFactory AccountClientFactory(const std::optional<standins::StandIns>& stand_ins) {
  const std::string hostname = runtime::ReportedHostname(runtime::SystemHostname);
  const std::string diagnostics = DiagnosticVersion(config::ProcessEnvironment());
  return [hostname, diagnostics,
          stand_ins](const setup::AccountLink& link) -> errs::Result<signin::ClientPtr> {
    // The secret belongs to the link, so it is parsed on each call. One that does not parse fails
    // here, before a client is built.
    KV_ASSIGN_OR_RETURN(auto secret, accounts::ParseSecret(link.instance_secret.view()));
    accounts::Config settings;
    settings.base_url = link.base_url;
    settings.instance_id = link.instance_id;
    settings.secret = std::move(secret);
    settings.hostname = hostname;
    settings.version = diagnostics;
    if (stand_ins) {
      settings.keys = stand_ins->account_keys;
      settings.http = accounts::NewHTTPClient(accounts::kDefaultTimeout, stand_ins->roots);
    }
    KV_ASSIGN_OR_RETURN(auto client, accounts::Client::New(std::move(settings)));
    return std::make_shared<const accounts::Client>(std::move(client));
  };
}

std::string AccountOriginOf(const startup::Config& config) {
  const std::string_view configured = textfold::TrimSpace(config.Inner().account_base_url);
  if (!configured.empty()) return std::string(configured);
  return std::string(config.IsProduction() ? kProductionAccountOrigin : kDevelopmentAccountOrigin);
}

namespace {

setup::Partner PartnerOf(std::string_view api_key, std::string_view host, std::string_view email,
                         std::string_view password) {
  return setup::Partner{.api_key = std::string(api_key),
                        .interim = {.host = std::string(host),
                                    .email = std::string(email),
                                    .password = ossl::SecretBytes(password)}};
}

}  // namespace

httpapi::settings::PartnerCheckFunc PartnerCheckOf(
    std::shared_ptr<setup::PartnerVerification> verification) {
  // The returned function holds its own share of the verification, so it stays usable after the
  // caller lets go of its pointer. PartnerProofOf does the same; both must be given the same
  // verification, or the proof cannot see what the check accepted.
  return [verification = std::move(verification)](const ctx::Context& c, std::string_view api_key,
                                                  std::string_view host, std::string_view email,
                                                  std::string_view password) {
    return verification->Verify(c, PartnerOf(api_key, host, email, password));
  };
}

httpapi::settings::PartnerProofFunc PartnerProofOf(
    std::shared_ptr<setup::PartnerVerification> verification) {
  return
      [verification = std::move(verification)](std::string_view api_key, std::string_view host,
                                               std::string_view email, std::string_view password) {
        // No context is passed because Require answers from the checks already made and does not
        // ask the partner again.
        return verification->Require(PartnerOf(api_key, host, email, password));
      };
}

errs::Result<SessionParts> BuildSessionParts(std::shared_ptr<store::Store> store,
                                             const startup::Config& config,
                                             const std::optional<standins::StandIns>& stand_ins,
                                             const clock::NowFunc& now) {
  std::vector<auth::SignerOption> signer_options;
  std::vector<auth::ActivityOption> activity_options;
  // Signer and activity get the same clock, so token times and idle windows cannot drift apart
  // when a test moves time.
  if (now) {
    signer_options.push_back(auth::WithClock(now));
    activity_options.push_back(auth::WithActivityClock(now));
  }
  KV_ASSIGN_OR_RETURN(auto signer, NewSessionSigner(config, signer_options));
  const auto idle = config.Inner().session_idle_timeout;
  // An idle window of zero or less is refused here with the configured value in the message,
  // before the activity tracker is built.
  if (idle <= std::chrono::nanoseconds::zero()) {
    return errs::Fail(
        errs::Errorf("%w: idle window %v is not positive", auth::kErrSessionActivity, idle));
  }
  activity_options.push_back(auth::WithIdleTimeout(idle));
  KV_ASSIGN_OR_RETURN(auto activity, auth::NewActivity(activity_options));
  KV_ASSIGN_OR_RETURN(auto login, auth::NewThrottle(auth::Kind::kLogin));
  KV_ASSIGN_OR_RETURN(auto password, auth::NewThrottle(auth::Kind::kPassword));
  SessionParts parts;
  // The stored idle timeout of staff sessions decides each session's window;
  // every signed-in request needs it, so it is held in memory.
  parts.policy = std::make_shared<sessionpolicy::HeldPolicy>(
      std::make_shared<sessionpolicy::Repository>(store));
  // The session options and parts.policy share one held policy, so both see the same timeout in
  // memory.
  parts.sessions.policy = parts.policy;
  parts.setup = std::make_shared<setup::Repository>(*store);
  parts.sign_in = signin::New(*parts.setup, AccountClientFactory(stand_ins));
  parts.sync_origin = config.Inner().sync_base_url;
  if (parts.sync_origin.empty()) {
    parts.sync_origin =
        std::string(config.IsProduction() ? kProductionSyncOrigin : kDevelopmentSyncOrigin);
  }
  KV_ASSIGN_OR_RETURN(
      auto avatars,
      syncclient::Client::New(parts.sync_origin,
                              stand_ins ? syncclient::NewHTTPClient(stand_ins->roots) : nullptr,
                              std::chrono::seconds(0)));
  parts.avatars = std::make_shared<syncclient::SyncAvatars>(std::move(avatars));
  const auto& origin = config.Inner().public_origin;
  // The cookie is marked secure unless a public origin is configured with the scheme http. With no
  // origin at all it stays secure. Browsers do not send a secure cookie over plain http to an
  // ordinary host, so a server reached that way would lose its sessions.
  parts.sessions.cookie.secure = !(origin.has_value() && origin->scheme == "http");
  // Read before the signer is moved away on the next line. The cookie thus lasts as long as the
  // token it carries.
  parts.sessions.cookie.lifetime = signer.Lifetime();
  parts.sessions.signer = std::move(signer);
  parts.sessions.activity = std::move(activity);
  parts.throttle = std::move(login);
  parts.password_throttle = std::move(password);
  std::shared_ptr<::kalvento::integrations::telemedicine::pacing::Clock> pacing;
  if (stand_ins) {
    pacing = std::make_shared<standins::StandInPacing>();
  } else {
    pacing = std::make_shared<::kalvento::integrations::telemedicine::pacing::SystemClock>();
  }
  parts.traffic = partner::NewVododediTraffic(
      std::move(pacing), stand_ins ? standins::StandInWayOut(*stand_ins) : nullptr);
  // The check previews the logo the platform names, fetched as the pharmacy
  // logo is (from the stand-ins where they serve).
  parts.logo_fetch = pharmacylogo::ProductionLogoFetcher;
  if (stand_ins) {
    parts.logo_fetch =
        [fetcher =
             std::make_shared<const imagefetch::Fetcher>(standins::StandInTransport(*stand_ins))](
            const ctx::Context& c, std::string_view url) { return fetcher->Fetch(c, url); };
  }
  // The check takes the same traffic object as the other partner clients, so its requests queue
  // with theirs. It runs on clock::Now, not on the now argument, which moves only the sessions.
  parts.partner = std::make_shared<setup::PartnerVerification>(
      services::partnerchecks::SetupPartnerProbe(services::partnerchecks::ProductionPartnerCheck(
          {.traffic = parts.traffic, .logo = parts.logo_fetch})),
      clock::Now);
  return parts;
}

}  // namespace kalvento::app::wiring
