#include "app/integrations/ui_snapshots.h"

#include <string>
#include <utility>
#include <vector>

#include "app/runtime/freshness_cycle.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/vododedi.h"

namespace kalvento::app::integrations {

namespace {

namespace analytics = domain::analytics;
namespace inventory = domain::inventory;
using foreignsnapshots::Key;

constexpr std::string_view kUIIdentityKind = "dashboard-ui";

analytics::FreshnessInput Unfetched() {
  return {.cache_window = runtime::kDefaultStaleWarningWindow};
}

// Whether a catalogue read failed only because nothing is cached yet.
bool ColdCatalogue(const errs::Error& err) {
  return apperr::HasCode(err, "data.snapshot_cold") ||
         apperr::HasCode(err, "inventory.catalog_unavailable");
}

bool IsFillingKind(inventory::Kind kind) {
  return kind == inventory::Kind::kFlower || kind == inventory::Kind::kExtract;
}

}  // namespace

errs::Result<sourceid::Digest> UISnapshotIdentity(const ctx::Context& c, const UISnapshotDeps& deps,
                                                  const tenant::ID& tenant) {
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  KV_TRY(tenant.Validate());
  if (!deps.credentials || !deps.scope.Valid()) {
    return errs::Fail(apperr::New("internal.unavailable"));
  }
  KV_ASSIGN_OR_RETURN(telemedicine::Credentials creds,
                      deps.credentials->TelemedicineCredentials(c, tenant));
  return deps.scope.Sum(kUIIdentityKind, creds.host, creds.email, creds.password.Bytes());
}

errs::Result<void> UISnapshotMatches(const ctx::Context& c, const UISnapshotDeps& deps,
                                     const tenant::ID& tenant, const sourceid::Digest& expected) {
  KV_ASSIGN_OR_RETURN(sourceid::Digest now, UISnapshotIdentity(c, deps, tenant));
  if (now != expected) return errs::Fail(apperr::New("order.source_mismatch"));
  return {};
}

errs::Result<analytics::FreshnessInput> MailTemplateCacheFreshness(const ctx::Context& c,
                                                                   const UISnapshotDeps& deps,
                                                                   const tenant::ID& tenant) {
  analytics::FreshnessInput input = Unfetched();
  KV_ASSIGN_OR_RETURN(sourceid::Digest identity, UISnapshotIdentity(c, deps, tenant));
  if (!deps.snapshots) return input;
  KV_ASSIGN_OR_RETURN(auto snapshot,
                      deps.snapshots->Load(c, tenant, Key::kMailTemplates, identity));
  if (!snapshot) return input;
  KV_ASSIGN_OR_RETURN(
      auto stored, foreignsnapshots::DecodeForeignPayload<foreignsnapshots::MailTemplateSnapshot>(
                       Key::kMailTemplates, snapshot->payload));
  if (stored.reservation && stored.prescription) input.fetched_at = {snapshot->fetched_at};
  KV_TRY(UISnapshotMatches(c, deps, tenant, identity));
  return input;
}

errs::Result<analytics::FreshnessInput> FillingCacheFreshness(const ctx::Context& c,
                                                              const UISnapshotDeps& deps,
                                                              inventory::FillingSource& local,
                                                              const tenant::ID& tenant) {
  analytics::FreshnessInput input = Unfetched();
  KV_ASSIGN_OR_RETURN(sourceid::Digest identity, UISnapshotIdentity(c, deps, tenant));
  auto catalogue = local.Snapshot(c, tenant);
  if (!catalogue) {
    if (ColdCatalogue(catalogue.error())) return input;
    return errs::Fail(catalogue.error());
  }
  if (!*catalogue) return input;
  const clock::Instant now = deps.now ? deps.now() : clock::Now();
  std::vector<clock::Instant> kept;
  for (const inventory::CatalogProduct& product : (*catalogue)->Products()) {
    if (!IsFillingKind(product.kind)) continue;
    auto lots = ReadUISnapshot<foreignsnapshots::FillingProductSnapshot>(
        c, deps.snapshots.get(), tenant, Key::kFillingLots,
        FillingLotIdentity(deps.scope, identity, product.kind, product.id));
    if (!lots) {
      if (apperr::HasCode(lots.error(), "data.snapshot_cold")) return input;
      return errs::Fail(lots.error());
    }
    // One product without lots fetched until now makes the whole part
    // read as never fetched.
    if (!lots->rows || clock::IsZero(lots->fetched_at) || lots->fetched_at > now) return input;
    kept.push_back(lots->fetched_at);
  }
  input.fetched_at = std::move(kept);
  KV_TRY(UISnapshotMatches(c, deps, tenant, identity));
  return input;
}

void WireUISnapshots(Integrations& record,
                     std::shared_ptr<const foreignsnapshots::ForeignSnapshotStore> store,
                     clock::NowFunc now, sourceid::Scope scope, const UISnapshotCaches& caches) {
  record.mail_templates =
      std::dynamic_pointer_cast<telemedicine::MailTemplateSource>(record.rx_source);
  if (!store || record.provider != telemedicine::kProviderVododediInterim) return;
  const UISnapshotDeps deps{.credentials = record.rx_credentials,
                            .snapshots = std::move(store),
                            .now = std::move(now),
                            .scope = std::move(scope)};

  if (record.mail_templates && caches.mail_templates) {
    if (auto cache = caches.mail_templates(record.mail_templates, deps)) {
      record.mail_templates = cache;
      record.mail_template_refresh = [cache](const ctx::Context& c, const tenant::ID& tenant) {
        return cache->Refresh(c, tenant);
      };
    }
  }

  if (!record.filling || !caches.filling) return;
  std::shared_ptr<inventory::FillingSource> cached;
  auto filling_switch = std::dynamic_pointer_cast<FillingSwitch>(record.filling);
  if (filling_switch) {
    if (auto live = filling_switch->Live(); live && (cached = caches.filling(live, deps))) {
      filling_switch->SetLive(cached);
    }
  } else if ((cached = caches.filling(record.filling, deps))) {
    record.filling = cached;
  }
  if (!cached) return;
  record.filling_refresh = [filling = record.filling, filling_switch](
                               const ctx::Context& c,
                               const tenant::ID& tenant) -> errs::Result<void> {
    std::shared_ptr<inventory::FillingSource> source = filling;
    if (filling_switch) {
      KV_ASSIGN_OR_RETURN(source, filling_switch->Resolve(c, tenant));
    }
    if (auto* refreshable = dynamic_cast<RefreshableFilling*>(source.get())) {
      return refreshable->Refresh(c, tenant);
    }
    return {};
  };
}

PartsFunc UISnapshotParts(const Integrations& record) {
  return [filling = record.filling, mail = record.mail_templates](
             const ctx::Context& c, const tenant::ID& tenant) -> errs::Result<NamedInputs> {
    NamedInputs parts;
    if (tenant == tenant::Demo()) return parts;
    std::shared_ptr<inventory::FillingSource> source = filling;
    if (auto filling_switch = std::dynamic_pointer_cast<FillingSwitch>(filling)) {
      KV_ASSIGN_OR_RETURN(source, filling_switch->Resolve(c, tenant));
    }
    const std::pair<std::string_view, CacheFreshnessSource*> candidates[] = {
        {"filling-lots", dynamic_cast<CacheFreshnessSource*>(source.get())},
        {"mail-templates", dynamic_cast<CacheFreshnessSource*>(mail.get())},
    };
    for (const auto& [name, freshness] : candidates) {
      if (!freshness) continue;
      auto input = freshness->CacheFreshness(c, tenant);
      if (!input) {
        if (telemedicine::Unconfigured(input.error())) continue;
        return errs::Fail(input.error());
      }
      parts.push_back({.name = std::string(name), .input = std::move(*input)});
    }
    return parts;
  };
}

}  // namespace kalvento::app::integrations
