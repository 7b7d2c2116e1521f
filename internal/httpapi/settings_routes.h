#pragma once

// The pharmacy's settings document over the API: read, patch, the
// pharmacist of the day, the tests of the stored partner connection and the
// copy of the pharmacy's master data from the partner dashboard; and the
// pharmacy logo.

#include <functional>
#include <memory>
#include <string_view>

#include "internal/domain/settings/agents.h"
#include "internal/domain/settings/logo.h"
#include "internal/domain/settings/settings.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/tenant/tenant.h"

namespace kalvento::domain::settings {
class Service;
}  // namespace kalvento::domain::settings
namespace kalvento::domain::staff {
class Records;
}  // namespace kalvento::domain::staff

namespace kalvento::httpapi {

class APIMux;

// (context, tenant, stored partner block) → none or the failure.
using PartnerAPIKeyTestFunc = std::function<errs::Result<void>(
    const ctx::Context&, const tenant::ID&, const domain::settings::Vododedi&)>;
// (context, tenant, stored dashboard login) → the pharmacy data found.
using PartnerLoginTestFunc = std::function<errs::Result<domain::settings::Discovered>(
    const ctx::Context&, const tenant::ID&, const domain::settings::Interim&)>;

struct SettingsDeps {
  // The partner blocks ("vododedi", "interim") are administered elsewhere.
  bool partner_connection_managed = false;
  // The pharmacy block and the logo are administered elsewhere.
  bool pharmacy_managed = false;
  // The whole document is administered elsewhere.
  bool shared_managed = false;
  std::shared_ptr<domain::settings::Service> service;
  PartnerAPIKeyTestFunc partner_api_key_test;
  PartnerLoginTestFunc partner_login_test;
  std::shared_ptr<domain::settings::LogoService> logo;
  // Without it the read answer carries the document's staff stations.
  std::shared_ptr<domain::staff::Records> staff;
};

// Mounts the settings routes and the logo routes.
void RegisterSettings(APIMux& mux, SettingsDeps deps);

// A partner test's failure as answered: the deadline internal.timeout, a
// fault by its code alone, anything else internal.error without a cause.
errs::Error SettingsPartnerTestFault(const errs::Error& err);

}  // namespace kalvento::httpapi
