// The foreign systems step: the shop, the dashboard, the carrier and the
// release, opened once, under the rule that fabricated data never stands
// beside a live source.

#include "app/wiring/handler_parts.h"
#include "internal/integrations/sources/sources.h"

namespace kalvento::app::wiring {

errs::Result<void> AddForeignSystems(HandlerParts& p) {
  const ctx::Context c = ctx::Background();
  // Every partner client of the process goes through one traffic pacing.
  KV_ASSIGN_OR_RETURN(
      p.opened, OpenForeignSystems(c, {.config = &p.config.Inner(),
                                       .native = p.config.NativeServer().has_value(),
                                       .store = p.st,
                                       .housekeeping = p.housekeeping,
                                       .traffic = p.session.traffic,
                                       .setup = p.session.setup,
                                       .identity = p.identity,
                                       .settings = p.settings_repo,
                                       .location = p.location,
                                       .log = p.log,
                                       .station_key = p.release_key->view(),
                                       .reauth = p.session.sign_in,
                                       .management = p.native ? p.native->management : nullptr}));
  // Both sources are named, and a start that breaks the rule is refused.
  const integrations::sources::Selection selection{.shop = p.opened.record.shop_mode,
                                                   .prescriptions = p.opened.record.provider};
  KV_TRY(selection.Check());
  p.release = p.opened.release.adapters;
  p.record = std::make_shared<app::connections::Integrations>(std::move(p.opened.record));
  return {};
}

}  // namespace kalvento::app::wiring
