/*
 * Puts a snapshot cache in front of the mail templates and the filling source held in one
 * integrations record, rewriting the record in place. Consumers keep reading the same slots and
 * reach the cache instead of the live source. Beside each cached slot the record gets a raw
 * pointer to the cache, for reporting, and a refresh function that fills it. Both caches share one
 * store, clock and identity.
 */
#include "app/connections/ui_snapshots_wiring.h"

#include <utility>

#include "internal/integrations/filling/lots_cache.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/services/mailtemplates/templates.h"

namespace kalvento::app::connections {

namespace filling = integrations::filling;
namespace foreignsnapshots = integrations::foreignsnapshots;
namespace partnerfreshness = services::partnerfreshness;
namespace telemedicine = integrations::telemedicine;

using services::mailtemplates::CachedMailTemplates;
using services::mailtemplates::CachedMailTemplatesOptions;

void WireUISnapshots(Integrations& record,
                     std::shared_ptr<const foreignsnapshots::ForeignSnapshotStore> store,
                     clock::NowFunc now, sourceid::Scope scope) {
  record.mail_templates =
      std::dynamic_pointer_cast<telemedicine::MailTemplateSource>(record.rx_source);
  // Returns before a cache is built, so the filling slot keeps its source and both refresh
  // functions stay unset.
  if (!store || record.provider != telemedicine::kProviderVododediInterim) return;
  // The parameters are moved from here on; both caches must read store, clock and scope through
  // deps.
  const partnerfreshness::UISnapshotDeps deps{.credentials = record.rx_credentials,
                                              .snapshots = std::move(store),
                                              .now = std::move(now),
                                              .scope = std::move(scope)};
  if (record.mail_templates) {
    auto cache = std::make_shared<CachedMailTemplates>(
        CachedMailTemplatesOptions{.source = record.mail_templates,
                                   .identity = partnerfreshness::UISnapshotIdentityOf(deps),
                                   .snapshots = deps.snapshots,
                                   .now = deps.now});
    // The options above took the live source before this line overwrites the slot, so the cache
    // wraps that source and not itself.
    record.mail_templates = cache;
    // Not owning: the slot and the refresh function below keep the cache alive.
    record.mail_template_cache = cache.get();
    record.mail_template_refresh = [cache](const ctx::Context& c, const tenant::ID& tenant) {
      return cache->Refresh(c, tenant);
    };
  }
  filling::PlacedCache placed = filling::PutCachedFilling(
      record.filling, record.filling_live, record.filling_setup,
      filling::CachedFillingOptions{.identity = partnerfreshness::UISnapshotIdentityOf(deps),
                                    .scope = deps.scope,
                                    .snapshots = deps.snapshots,
                                    .now = deps.now});
  if (placed.cache) {
    // Taken before placed is moved into the stage below. When no cache was placed, the change
    // reports stay and no filling stage is set.
    record.filling_cache = placed.cache.get();
    // The filling the change reports were named for is gone from the slot.
    record.filling_changes = nullptr;
    record.filling_refresh = filling::FillingLotsStage(std::move(placed));
  }
}

}  // namespace kalvento::app::connections
