// The settings step: the settings routes, the pharmacy logo, the tests of
// the saved partner access and a native server's console sources.

#include "app/wiring/handler_parts.h"
#include "internal/services/partnerchecks/partner_checks.h"

namespace kalvento::app::wiring {

errs::Result<void> AddSettings(HandlerParts& p) {
  httpapi::Options& o = p.o;
  // The settings routes and the logo. The tests of the saved partner access
  // go through the partner traffic and the pinned partner client.
  o.settings.service = p.settings.get();
  auto partner_tests = services::partnerchecks::ProductionSettingsPartnerTests(
      {.traffic = p.session.traffic}, p.log);
  // The console of a native server reads the pharmacy it serves; the
  // console itself is built once the options are complete.
  if (p.native) {
    AddServerConsoleSources(p.console_sources, *p.native,
                            {.store = p.st,
                             .templates = p.record->mail_templates,
                             .probe = partner_tests.login,
                             .logo_fetch = p.session.logo_fetch});
  }
  o.settings.partner_api_key_test = std::move(partner_tests.api_key);
  o.settings.partner_login_test = std::move(partner_tests.login);
  // One logo surface serves the routes and the background cycle, so a refresh
  // asked for by a user never overlaps the cycle's.
  p.logo_surface = pharmacylogo::NewLogoSurface(p.settings_repo, p.session.logo_fetch);
  o.settings.logo = p.logo_surface.get();
  o.settings.staff = p.staff_records.get();
  // The customer mail templates, from the integrations' template source where
  // one serves the pharmacy (the routes answer unavailable otherwise).
  if (std::shared_ptr<integrations::telemedicine::MailTemplateSource> templates =
          p.record->mail_templates) {
    o.settings.mail_templates = [templates](const ctx::Context& rc, const tenant::ID& tenant,
                                            std::string_view kind) {
      return templates->MailTemplates(rc, tenant, kind);
    };
  }
  return {};
}

}  // namespace kalvento::app::wiring
