#pragma once

// The pharmacy's settings document over the API: read, patch, the
// pharmacist of the day, the tests of the stored partner connection and the
// copy of the pharmacy's master data from the partner dashboard; the
// pharmacy logo; and the partner's customer mail templates.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/settings/agents.h"
#include "internal/domain/settings/logo.h"
#include "internal/domain/settings/settings.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::domain::settings {
class Service;
}  // namespace kalvento::domain::settings
namespace kalvento::domain::staff {
class Records;
}  // namespace kalvento::domain::staff

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::settings {

// (context, tenant, stored partner block) → none or the failure.
using PartnerAPIKeyTestFunc = std::function<errs::Result<void>(
    const ctx::Context&, const tenant::ID&, const domain::settings::Vododedi&)>;
// (context, tenant, stored dashboard login) → the pharmacy data found.
using PartnerLoginTestFunc = std::function<errs::Result<domain::settings::Discovered>(
    const ctx::Context&, const tenant::ID&, const domain::settings::Interim&)>;

// (context, tenant, kind) → the pharmacy's customer mail templates of the
// kind, in the source's order; the kind is "reservation" or
// "partnerprescription".
using MailTemplatesFunc = std::function<errs::Result<std::vector<domain::customermail::Template>>(
    const ctx::Context&, const tenant::ID&, std::string_view)>;

// The only kinds of mail templates the routes ask for.
inline constexpr std::string_view kReservationTemplates = "reservation";
inline constexpr std::string_view kPartnerPrescriptionTemplates = "partnerprescription";

struct SettingsDeps {
  // The partner blocks ("vododedi", "interim") are administered elsewhere.
  bool partner_connection_managed = false;
  // The pharmacy block and the logo are administered elsewhere.
  bool pharmacy_managed = false;
  // The whole document is administered elsewhere.
  bool shared_managed = false;
  domain::settings::Service* service = nullptr;
  PartnerAPIKeyTestFunc partner_api_key_test;
  PartnerLoginTestFunc partner_login_test;
  domain::settings::LogoService* logo = nullptr;
  // Without it the read answer carries the document's staff stations.
  domain::staff::Records* staff = nullptr;
  // The customer mail templates from the pharmacy's cached partner data.
  MailTemplatesFunc mail_templates;
};

// Mounts the settings routes, the logo routes and the mail template list.
void RegisterSettings(chain::APIMux& mux, SettingsDeps deps);

// The kind a template list asks for: the query holds exactly the one
// parameter "type", given once, naming one of the two kinds; otherwise
// request.invalid_parameter is answered and there is none.
std::optional<std::string_view> MailTemplateKind(httpx::ResponseWriter& w, const httpx::Request& r);
// The one writer of the staff and the console template lists: a failure
// unchanged, else {"items": [...]} in the source's order, never cached.
void WriteMailTemplates(httpx::ResponseWriter& w,
                        errs::Result<std::vector<domain::customermail::Template>> templates);

// A partner test's failure as answered: the deadline internal.timeout, a
// fault by its code alone, anything else internal.error without a cause.
errs::Error SettingsPartnerTestFault(const errs::Error& err);

}  // namespace kalvento::httpapi::settings
