/*
 * Proves partner credentials by using them: a chain of probes for the set-up, and two single tests
 * for access that is already saved. Control runs from a returned std::function through a
 * time-limited context into a freshly built client or adapter, and a failed step ends the run with
 * its own error. The route is copied into the closures, so its shared traffic and pacing clock are
 * what separate probes have in common. In the set-up check the key is tried before the login and
 * the login before the pharmacy is read, so a bad key costs no sign-in.
 */
#include "internal/services/partnerchecks/partner_checks.h"

#include <utility>

#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/telemedicine/startup_credentials.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::services::partnerchecks {

namespace shop = integrations::shop;
namespace telemedicine = integrations::telemedicine;

namespace {

// Runs fn under a context that ends after the probe time limit at the
// latest and is released on every way out.
template <class F>
auto UnderProbeLimit(const ctx::Context& c, F fn) {
  // One budget for everything fn does, not one per request: if a first call takes 40 of the 45
  // seconds, the calls after it have 5 left.
  auto [limited, cancel] = ctx::WithTimeout(c, kPartnerProbeTimeout);
  auto result = fn(limited);
  // The result is held in a local because fn must be done with the context before it is cancelled.
  cancel();
  return result;
}

// A partner API client of its own for one probe.
errs::Result<std::shared_ptr<shop::PartnerClient>> ProbeClient(const tenant::ID& pharmacy,
                                                               std::string_view api_base,
                                                               std::string_view api_key,
                                                               const PartnerRoute& route) {
  shop::PartnerOptions o;
  o.pharmacy = pharmacy;
  o.base_url = std::string(api_base);
  o.api_key = ossl::SecretBytes(api_key);
  o.now = clock::Now;
  // Without traffic or a given client the shop's own guarded transport
  // applies, with its own time limit per request.
  if (route.traffic || route.client) o.http = RoutedPartnerClient(route).transport;
  return shop::NewPartnerClient(std::move(o));
}

// A dashboard adapter of its own for one probe; its digests are keyed by a
// key nobody else holds, since nothing of it is ever stored.
errs::Result<std::shared_ptr<telemedicine::Vododedi>> ProbeAdapter(
    std::shared_ptr<telemedicine::CredentialSource> credentials, const PartnerRoute& route) {
  // A failure of the random source ends the probe here, before an adapter exists or anything is
  // sent.
  KV_ASSIGN_OR_RETURN(std::string key, ossl::RandomBytes(sourceid::kScopeKeySize));
  KV_ASSIGN_OR_RETURN(sourceid::Scope scope, sourceid::Scope::FromKey(key));
  const partner::Client client = RoutedPartnerClient(route);
  telemedicine::VododediOptions o;
  o.credentials = std::move(credentials);
  // Transport and timeout are carried over together; with the transport alone the routed client's
  // time limit would be lost.
  o.http_client =
      telemedicine::HTTPClient{.transport = client.transport, .timeout = client.timeout};
  o.now = clock::Now;
  o.clock = route.pacing;
  o.scope = std::move(scope);
  return telemedicine::NewVododedi(std::move(o));
}

// True for an empty text as well as for one of blanks only: "\t" trims to nothing, so a field
// holding just a tab counts as not filled in.
bool SavedBlank(std::string_view text) { return textfold::TrimSpace(text).empty(); }

// Both settings tests refuse with this one code, which does not tell which field was blank.
errs::Error SavedAccessMissing() { return apperr::New("partner.not_configured"); }

// The text without any leading or trailing commas and blanks.
std::string_view TrimCommasAndBlanks(std::string_view text) {
  // For ", Hinterhaus" the first kept character is at 2 and the last at 11, so 11 - 2 + 1 = 10
  // characters remain. The result is a view into text and lives no longer than it.
  const std::size_t first = text.find_first_not_of(", ");
  // A text of commas and blanks alone keeps nothing; without this return, substr would get npos as
  // its start and throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(", ") - first + 1);
}

}  // namespace

partner::Client RoutedPartnerClient(const PartnerRoute& route) {
  // The route's client is passed on even when it is none, so the fallback to the pinned client
  // below covers only a route without traffic.
  if (route.traffic) return partner::ThroughPartnerTransport(route.client, route.traffic);
  return route.client ? *route.client : partner::PinnedPartnerClient();
}

// The local static is built once, on the first call, even when threads race for it, and the
// reference stays valid until the program ends.
const tenant::ID& SetupProbePharmacy() {
  static const tenant::ID id = tenant::MustParse("setup-probe");
  return id;
}

// Probes and base lookup move into the closure, which may outlive this call and be run repeatedly.
// The api and dashboard probes must be set, as they are called untested; pharmacies and logo may
// be empty.
PartnerCheck PartnerCheckWith(PartnerProbes probes, APIBaseFunc api_base) {
  return [probes = std::move(probes), api_base = std::move(api_base)](
             const ctx::Context& c, std::string_view api_key, std::string_view host,
             std::string_view email,
             const telemedicine::Password& password) -> errs::Result<setup::DiscoveredPharmacy> {
    // Resolved outside the time limit and ahead of the first probe, so a refused host returns with
    // no request made.
    KV_ASSIGN_OR_RETURN(std::string base, api_base(host));
    // Capturing by reference holds because UnderProbeLimit runs the lambda to its end before it
    // returns, while base and the arguments still live.
    return UnderProbeLimit(
        c, [&](const ctx::Context& limited) -> errs::Result<setup::DiscoveredPharmacy> {
          KV_TRY(probes.api(limited, base, api_key));
          const telemedicine::Credentials login{
              .host = std::string(host), .email = std::string(email), .password = password};
          // Only success or failure counts here: the record this probe returns is dropped, and the
          // answer comes from the pharmacies probe.
          KV_TRY(probes.dashboard(limited, login));
          setup::DiscoveredPharmacy found;
          if (probes.pharmacies) {
            KV_ASSIGN_OR_RETURN(found, probes.pharmacies(limited, base, api_key));
          }
          if (!found.logo_url.empty() && probes.logo) {
            // The error is dropped instead of returned, because the credentials are already proved
            // by now and a missing picture must not refuse them.
            if (auto image = probes.logo(limited, found.logo_url)) {
              found.logo_preview_data_url = "data:" + image->content_type + ";base64," +
                                            encoding::kStdBase64.Encode(image->body);
            }
          }
          return found;
        });
  };
}

PartnerProbes ProductionPartnerProbes(PartnerRoute route) {
  PartnerProbes p;
  p.logo = route.logo;
  // Opens a client of its own instead of sharing one with the api probe, so either probe can be
  // replaced or left out alone.
  p.pharmacies = [route](const ctx::Context& c, std::string_view base, std::string_view key) {
    return ProbePartnerPharmacy(c, base, key, route);
  };
  p.api = [route](const ctx::Context& c, std::string_view base,
                  std::string_view key) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::PartnerClient> client,
                        ProbeClient(SetupProbePharmacy(), base, key, route));
    return client->CheckReadAccess(c, SetupProbePharmacy());
  };
  p.dashboard =
      [route](const ctx::Context& c,
              const telemedicine::Credentials& login) -> errs::Result<setup::DiscoveredPharmacy> {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<telemedicine::Vododedi> adapter,
                        ProbeAdapter(std::make_shared<telemedicine::TelemedicineCredentialSource>(
                                         SetupProbePharmacy(), login),
                                     route));
    KV_TRY(adapter->Probe(c, SetupProbePharmacy()));
    // Fills the probe's signature only; PartnerCheckWith does not read it.
    return setup::DiscoveredPharmacy{};
  };
  return p;
}

PartnerCheck ProductionPartnerCheck(PartnerRoute route) {
  return PartnerCheckWith(ProductionPartnerProbes(std::move(route)), partner::PartnerAPIBase);
}

setup::PartnerProbe SetupPartnerProbe(PartnerCheck check) {
  return [check = std::move(check)](const ctx::Context& c, const setup::Partner& p) {
    return check(c, p.api_key, p.interim.host, p.interim.email,
                 telemedicine::Password(p.interim.password.view()));
  };
}

setup::DiscoveredPharmacy DiscoveredOf(const shop::PartnerPharmacy& pharmacy) {
  std::string street = pharmacy.street;
  // The separator goes in even when the street is empty, giving ", Hinterhaus"; the trim below
  // takes the leading comma and blank off again.
  if (!SavedBlank(pharmacy.street_add)) street += ", " + pharmacy.street_add;
  // TrimSpace comes first because it also removes white space such as tabs, at which
  // TrimCommasAndBlanks would stop. The trimmed view points into the local street, so it is copied
  // into a string of its own.
  return setup::DiscoveredPharmacy{
      .name = pharmacy.name,
      .official_name = pharmacy.official_name,
      .street = std::string(TrimCommasAndBlanks(textfold::TrimSpace(street))),
      .postal_code = pharmacy.postal_code,
      .city = pharmacy.city,
      .phone = pharmacy.phone_number,
      .email = pharmacy.email,
      .logo_url = pharmacy.logo_url,
  };
}

// Sets no time limit itself and relies on the context it is given; PartnerCheckWith passes the
// limited one.
errs::Result<setup::DiscoveredPharmacy> ProbePartnerPharmacy(const ctx::Context& c,
                                                             std::string_view api_base,
                                                             std::string_view api_key,
                                                             const PartnerRoute& route) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::PartnerClient> client,
                      ProbeClient(SetupProbePharmacy(), api_base, api_key, route));
  KV_ASSIGN_OR_RETURN(std::vector<shop::PartnerPharmacy> listed,
                      client->Pharmacies(c, SetupProbePharmacy()));
  // The list may name several pharmacies, so the choice goes by the base and not by position.
  KV_ASSIGN_OR_RETURN(shop::PartnerPharmacy selected,
                      shop::SelectPartnerPharmacy(listed, api_base));
  return DiscoveredOf(selected);
}

// Unlike the overload for the partner API, this one takes the street as it stands, with no
// addition to join and nothing trimmed.
domain::settings::Discovered DiscoveredOf(const telemedicine::PharmacyProfile& profile) {
  return domain::settings::Discovered{
      .name = profile.name,
      .official_name = profile.official_name,
      .street = profile.street,
      .zip = profile.zip,
      .city = profile.city,
      .phone = profile.phone,
      .email = profile.email,
      .logo_url = profile.logo_url,
  };
}

errs::Result<void> ProbeSavedPartnerAPIKey(const ctx::Context& c, const tenant::ID& pharmacy,
                                           std::string_view api_base, std::string_view api_key,
                                           const PartnerRoute& route) {
  return UnderProbeLimit(c, [&](const ctx::Context& limited) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::PartnerClient> client,
                        ProbeClient(pharmacy, api_base, api_key, route));
    return client->CheckReadAccess(limited, pharmacy);
  });
}

errs::Result<domain::settings::Discovered> ProbeSavedPartnerLogin(
    const ctx::Context& c, const tenant::ID& pharmacy, const PartnerRoute& route,
    const telemedicine::Credentials& login, const logx::Logger& log) {
  return UnderProbeLimit(
      c, [&](const ctx::Context& limited) -> errs::Result<domain::settings::Discovered> {
        KV_ASSIGN_OR_RETURN(
            std::shared_ptr<telemedicine::Vododedi> adapter,
            ProbeAdapter(
                std::make_shared<telemedicine::TelemedicineCredentialSource>(pharmacy, login),
                route));
        // Both lambdas hold the adapter by reference and run before this call returns, while the
        // local shared_ptr still owns it. Sign-in and profile read thus use the same adapter and
        // one shared time limit.
        return SavedLoginAnswer(
            limited, pharmacy, [&](const ctx::Context& cc) { return adapter->Probe(cc, pharmacy); },
            [&](const ctx::Context& cc) { return adapter->PharmacyProfile(cc, pharmacy); }, log);
      });
}

errs::Result<domain::settings::Discovered> SavedLoginAnswer(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::function<errs::Result<void>(const ctx::Context&)>& sign_in,
    const std::function<errs::Result<telemedicine::PharmacyProfile>(const ctx::Context&)>& profile,
    const logx::Logger& log) {
  // Has to come first: a refused sign-in returns here, so the profile is not asked for.
  KV_TRY(sign_in(c));
  auto read = profile(c);
  // Tested by hand and not with KV_TRY, since this error must end here as a log line and not reach
  // the caller.
  if (!read) {
    log.Warn("app: the pharmacy's master data could not be read from its account", "tenant",
             pharmacy.String(), "error", read.error());
    // This counts as success; a caller tells it from a real profile by Identified(), which is
    // false for it.
    return domain::settings::Discovered{};
  }
  return DiscoveredOf(*read);
}

SettingsPartnerTests ProductionSettingsPartnerTests(PartnerRoute route, logx::Logger log) {
  SettingsPartnerTests tests;
  tests.api_key = [route](const ctx::Context& c, const tenant::ID& pharmacy,
                          const domain::settings::Vododedi& saved) -> errs::Result<void> {
    // The trim serves the test alone: a key saved as " k " passes and is handed on with its
    // blanks.
    if (SavedBlank(saved.api_base) || SavedBlank(saved.partner_api_key))
      return errs::Fail(SavedAccessMissing());
    return ProbeSavedPartnerAPIKey(c, pharmacy, saved.api_base, saved.partner_api_key, route);
  };
  tests.login =
      [route, log = std::move(log)](
          const ctx::Context& c, const tenant::ID& pharmacy,
          const domain::settings::Interim& saved) -> errs::Result<domain::settings::Discovered> {
    // One blank field of the three is enough to refuse, before an adapter is built.
    if (SavedBlank(saved.url) || SavedBlank(saved.email) || SavedBlank(saved.password.view())) {
      return errs::Fail(SavedAccessMissing());
    }
    // The value saved as url is used as the dashboard host without any conversion.
    const telemedicine::Credentials login{
        .host = saved.url,
        .email = saved.email,
        .password = telemedicine::Password(saved.password.view())};
    return ProbeSavedPartnerLogin(c, pharmacy, route, login, log);
  };
  return tests;
}

}  // namespace kalvento::services::partnerchecks
