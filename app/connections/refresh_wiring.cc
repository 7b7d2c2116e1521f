/*
 * Turns the integrations record into a refresh service and a freshness answer, and runs the
 * cycle's refreshes under the server's data gate. ManualRefresh assembles the passes;
 * DataRefreshCycleOptions wraps the resulting service into two callbacks, one listing the
 * pharmacies and one refreshing a pharmacy. On a native installation the second lists the
 * pharmacies again inside the gate, because a binding may arrive between listing and refreshing.
 * Both callbacks share one DataRetrieval, so they decide from the same sources.
 */
#include "app/connections/refresh_wiring.h"

#include <utility>

#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::app::connections {

namespace partnerfreshness = services::partnerfreshness;
namespace refresh = domain::refresh;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

namespace {

// Adapts the server's DataGate to the RefreshGate interface, so that RetrieveData also works with
// another gate, such as a scripted one.
class ServerGate final : public RefreshGate {
 public:
  explicit ServerGate(std::shared_ptr<servermanagement::DataGate> gate) : gate_(std::move(gate)) {}
  errs::Result<void> Retrieve(const ctx::Context& c, const Retrieval& retrieval) override {
    return gate_->Retrieve(c, retrieval);
  }

 private:
  const std::shared_ptr<servermanagement::DataGate> gate_;
};

// Dereferences the parse result unchecked, so kStagingScope has to be a valid scope.
tenant::ID Staging() { return *tenant::ParseScope(servermanagement::kStagingScope); }

bool Native(const DataRetrieval& in) { return in.identity && in.identity->native(); }

// The shop stage: the pharmacy's connection, then its order and catalogue
// refresh.
refresh::StageFunc ShopStage(std::shared_ptr<shoppool::ShopPool> pool) {
  return [pool = std::move(pool)](const ctx::Context& c,
                                  const tenant::ID& tenant) -> errs::Result<void> {
    // Bound anew on each run and held until Refresh returns; a failed binding ends the stage
    // before any refresh.
    KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, pool->BoundAdapters(c, tenant));
    return binding.adapters->Refresh(c, tenant);
  };
}

refresh::ShopFactsFunc ShopFacts(std::shared_ptr<shoppool::ShopPool> pool) {
  return [pool = std::move(pool)](
             const tenant::ID& tenant) -> std::optional<refresh::ShopRefreshFacts> {
    auto adapters = pool->Adapters(tenant);
    // The lookup may fail or yield a null adapter. Either way, as with missing coverage or no
    // report, the answer is nullopt rather than an error.
    if (!adapters || !*adapters) return std::nullopt;
    auto coverage = (*adapters)->Coverage();
    if (!coverage) return std::nullopt;
    auto report = coverage->LastOrderCoverage(tenant);
    if (!report) return std::nullopt;
    return refresh::ShopRefreshFacts{.replaced = report->replaced,
                                     .salvaged = report->salvaged,
                                     .reuse_unproven = report->reuse_unproven};
  };
}

}  // namespace

RefreshService ManualRefresh(const Integrations& record, const RefreshWiring& wiring) {
  if (record.shop_mode == shop::Mode::kNone) return {};
  refresh::FreshnessRefreshOptions pass{.mail_templates = record.mail_template_refresh,
                                        .office = wiring.office,
                                        .rx_source = record.rx_source,
                                        .rx_refresher = record.rx_refresher,
                                        .filling = record.filling_refresh,
                                        .log = wiring.log,
                                        .health = wiring.health,
                                        .now = wiring.now};
  if (wiring.pharmacy) {
    pass.pharmacy = [pharmacy = wiring.pharmacy](const ctx::Context& c, const tenant::ID& tenant) {
      return pharmacy->RefreshHeld(c, tenant);
    };
  }
  if (record.shop_pool) {
    pass.coverage = ShopFacts(record.shop_pool);
    // A shop switched off still reports its last coverage but gets no shop stage.
    if (record.shop_mode != shop::Mode::kOff) pass.shop = ShopStage(record.shop_pool);
  }
  auto scheduled = std::make_unique<refresh::FreshnessRefresh>(std::move(pass));
  if (!wiring.office) return {.service = std::move(scheduled)};
  // The button's pass carries the office stage alone; the full pass above has that stage too, so
  // the cycle also re-reads the inbox.
  auto office = std::make_unique<refresh::FreshnessRefresh>(refresh::FreshnessRefreshOptions{
      .office = wiring.office, .log = wiring.log, .health = wiring.health, .now = wiring.now});
  auto both =
      std::make_shared<refresh::ManualOfficeRefresh>(std::move(office), std::move(scheduled));
  // Taken before both is moved into the result. The pointer owns nothing and is valid only while
  // service lives, so the two must travel together.
  refresh::ScheduledRefresher* entry = both.get();
  return {.service = std::move(both), .scheduled = entry};
}

std::shared_ptr<partnerfreshness::FreshnessParts> NewFreshnessParts(const Integrations& record,
                                                                    const RefreshWiring& wiring) {
  return std::make_shared<partnerfreshness::FreshnessParts>(
      partnerfreshness::FreshnessPartsOptions{.ui_parts = wiring.ui_parts,
                                              .pharmacy = wiring.pharmacy,
                                              .office = wiring.office_times,
                                              .pool = record.shop_pool,
                                              .mode = record.shop_mode,
                                              .rx_source = record.rx_source,
                                              .rx_freshness = record.rx_freshness});
}

std::shared_ptr<RefreshGate> GateOf(std::shared_ptr<servermanagement::DataGate> gate) {
  // Keeps null as null, so that RetrieveData's check for a missing gate sees it instead of a
  // wrapper around nothing.
  if (!gate) return nullptr;
  return std::make_shared<ServerGate>(std::move(gate));
}

errs::Result<std::vector<tenant::ID>> DataPharmacies(const ctx::Context& c,
                                                     const DataRetrieval& in) {
  if (Native(in)) {
    if (!in.binding) return errs::Fail(apperr::New("internal.unavailable"));
    KV_ASSIGN_OR_RETURN(installation::BoundInstallation bound, in.binding->LoadBound(c));
    if (!bound.bound) {
      // The unbound record is not enough on its own: without the identity's agreement, a server
      // whose binding has vanished from the record would be refreshed as staging.
      if (!in.identity->HealthyUnbound(c)) return errs::Fail(apperr::New("internal.unavailable"));
      return std::vector<tenant::ID>{Staging()};
    }
  }
  // Reached by non-native installations and by bound native ones; the binding record only decides
  // between staging and this.
  KV_ASSIGN_OR_RETURN(tenant::ID current, in.pharmacies.Current(c));
  return std::vector<tenant::ID>{std::move(current)};
}

errs::Result<void> RetrieveData(const ctx::Context& c, const DataRetrieval& in,
                                const tenant::ID& tenant, const refresh::StageFunc& refresh) {
  if (!Native(in)) return refresh(c, tenant);
  if (!in.gate) return errs::Fail(apperr::New("internal.unavailable"));
  // Lives outside the lambda, so the count survives when the gate starts the retrieval again: 1 on
  // the first run, 2 on the second.
  int runs = 0;
  return in.gate->Retrieve(c, [&](const ctx::Context& run) -> errs::Result<void> {
    ++runs;
    KV_ASSIGN_OR_RETURN(std::vector<tenant::ID> listed, DataPharmacies(run, in));
    if (listed.size() == 1 && listed.front() == tenant) return refresh(run, tenant);
    // The staging scope's run was interrupted by the first binding: the
    // partner data now belong to the pharmacy just bound.
    if (listed.size() == 1 && runs > 1 && tenant == Staging()) return refresh(run, listed.front());
    // A staging request whose first run already lists nord ends here, since runs is 1; so does a
    // request for nord while staging is listed.
    return errs::Fail(apperr::Conflict("resource.conflict"));
  });
}

cycles::FreshnessCycleOptions DataRefreshCycleOptions(RefreshService service, DataRetrieval in,
                                                      cycles::FreshnessCycleOptions base) {
  if (!service.service) return base;
  auto shared = std::make_shared<const DataRetrieval>(std::move(in));
  // Zero and negative values both count as unset and become 525 seconds.
  if (base.timeout <= std::chrono::nanoseconds::zero()) base.timeout = kDataRefreshTimeout;
  base.pharmacies = [shared](const ctx::Context& c) { return DataPharmacies(c, *shared); };
  // Takes over the whole service, so the raw scheduled pointer stays valid as long as the callback
  // exists.
  base.refresh = [shared, service = std::move(service)](const ctx::Context& c,
                                                        const tenant::ID& tenant) {
    return RetrieveData(
        c, *shared, tenant, [&service](const ctx::Context& run, const tenant::ID& pharmacy) {
          return refresh::RunScheduled(*service.service, service.scheduled, run, pharmacy);
        });
  };
  return base;
}

}  // namespace kalvento::app::connections
