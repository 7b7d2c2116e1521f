#pragma once

// The proofs that a set of partner credentials works: the check run when
// partner access is entered at set-up or in server management (read access
// with the API key, a dashboard sign-in, then the pharmacy the platform
// lists for the shop's host), and the two tests of the saved partner access
// on the settings page. Every probe builds its own throw-away partner client
// or dashboard adapter over the partner traffic and keeps nothing.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/settings/agents.h"
#include "internal/domain/settings/settings.h"
#include "internal/integrations/partner/partner.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/integrations/telemedicine/profile.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/imagefetch/imagefetch.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/setup/partner.h"

namespace kalvento::services::partnerchecks {

// Every probe ends within this time, whatever the caller allows.
inline constexpr std::chrono::seconds kPartnerProbeTimeout{45};

// The fixed pharmacy under which probes sign in and read.
const tenant::ID& SetupProbePharmacy();

// (context, URL) → the image there.
using LogoFetch =
    std::function<errs::Result<imagefetch::Image>(const ctx::Context&, std::string_view url)>;

// How probes reach the platform.
struct PartnerRoute {
  // The process's partner traffic; none: the client as it is.
  std::shared_ptr<const partner::VododediTraffic> traffic{};
  // None: the pinned partner client.
  std::optional<partner::Client> client{};
  // The dashboard adapters' pacing clock; none: the system clock.
  std::shared_ptr<integrations::telemedicine::pacing::Clock> pacing{};
  // How the check fetches the logo the platform names; none: no preview.
  LogoFetch logo{};
};

// The route's client: the given one or the pinned partner client, through
// the partner traffic when there is any.
partner::Client RoutedPartnerClient(const PartnerRoute& route);

// (context, API key, dashboard host, e-mail, password) → the pharmacy found.
using PartnerCheck = std::function<errs::Result<setup::DiscoveredPharmacy>(
    const ctx::Context&, std::string_view api_key, std::string_view host, std::string_view email,
    const integrations::telemedicine::Password& password)>;

// The probes a partner check runs.
struct PartnerProbes {
  // (context, API base, API key) → the platform's pharmacy of that base.
  std::function<errs::Result<setup::DiscoveredPharmacy>(const ctx::Context&, std::string_view,
                                                        std::string_view)>
      pharmacies{};
  // (context, API base, API key) → whether the key reads orders and
  // prescriptions.
  std::function<errs::Result<void>(const ctx::Context&, std::string_view, std::string_view)> api{};
  // (context, dashboard account) → the pharmacy found (always empty here).
  std::function<errs::Result<setup::DiscoveredPharmacy>(
      const ctx::Context&, const integrations::telemedicine::Credentials&)>
      dashboard{};
  // (context, URL) → the logo; none: no preview.
  LogoFetch logo{};
};

// The partner API base of a dashboard host.
using APIBaseFunc = std::function<errs::Result<std::string>(std::string_view host)>;

// The check over the probes: the API base from the host (its refusal
// before anything is sent), then under kPartnerProbeTimeout read access,
// the dashboard sign-in and the pharmacy, each failure returned as it is,
// and the preview of the logo the pharmacy names (a data URL; a logo that
// cannot be fetched leaves none).
PartnerCheck PartnerCheckWith(PartnerProbes probes, APIBaseFunc api_base);

// The production probes over the route.
PartnerProbes ProductionPartnerProbes(PartnerRoute route);
// PartnerCheckWith the production probes and partner::PartnerAPIBase.
PartnerCheck ProductionPartnerCheck(PartnerRoute route);
// The check as the set-up's partner verification asks it.
setup::PartnerProbe SetupPartnerProbe(PartnerCheck check);

// The pharmacy the partner API lists for the API base's host, as the set-up
// shows it (street and address addition joined by ", ").
errs::Result<setup::DiscoveredPharmacy> ProbePartnerPharmacy(const ctx::Context& c,
                                                             std::string_view api_base,
                                                             std::string_view api_key,
                                                             const PartnerRoute& route);
// The dashboard's pharmacy profile as the settings keep it.
domain::settings::Discovered DiscoveredOf(
    const integrations::telemedicine::PharmacyProfile& profile);
// The platform's pharmacy as the set-up shows it.
setup::DiscoveredPharmacy DiscoveredOf(const integrations::shop::PartnerPharmacy& pharmacy);

// The saved key's read access for the pharmacy itself, under the probe
// time limit; the base is taken as saved.
errs::Result<void> ProbeSavedPartnerAPIKey(const ctx::Context& c, const tenant::ID& pharmacy,
                                           std::string_view api_base, std::string_view api_key,
                                           const PartnerRoute& route);
// A sign-in with the saved login, then the pharmacy's master data from the
// account. A profile that cannot be read after a good sign-in is logged
// and answers an empty record: the login itself works.
errs::Result<domain::settings::Discovered> ProbeSavedPartnerLogin(
    const ctx::Context& c, const tenant::ID& pharmacy, const PartnerRoute& route,
    const integrations::telemedicine::Credentials& login, const logx::Logger& log);

// The saved-login test's answer once its adapter exists: the sign-in's
// failure as it is, else the profile; a profile that cannot be read is
// logged and answered empty.
errs::Result<domain::settings::Discovered> SavedLoginAnswer(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::function<errs::Result<void>(const ctx::Context&)>& sign_in,
    const std::function<
        errs::Result<integrations::telemedicine::PharmacyProfile>(const ctx::Context&)>& profile,
    const logx::Logger& log);

// The settings page's tests of the saved partner access: incomplete access
// is partner.not_configured before anything is sent.
struct SettingsPartnerTests {
  std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&,
                                   const domain::settings::Vododedi&)>
      api_key{};
  std::function<errs::Result<domain::settings::Discovered>(const ctx::Context&, const tenant::ID&,
                                                           const domain::settings::Interim&)>
      login{};
};
SettingsPartnerTests ProductionSettingsPartnerTests(PartnerRoute route, logx::Logger log);

}  // namespace kalvento::services::partnerchecks
