#pragma once

// The analytics' order history in partner-API mode: per pharmacy one
// persisted, incrementally crawled history, bound to an identity made of
// the shop connection and the dashboard account, so that a changed account
// starts a history of its own instead of mixing two accounts' orders. The
// identity is checked around every platform read; order lines without a
// price per gram are completed from the dashboard's copy of the order. The
// demonstration pharmacy is answered by the simulated shop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/analytics/report.h"
#include "internal/integrations/dashboardshop/interim.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/shop/adapters_analytics.h"
#include "internal/integrations/shop/history.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/platform/sync/sync.h"

namespace date {
class time_zone;
}
namespace kalvento::integrations::telemedicine {
class CredentialSource;
}  // namespace kalvento::integrations::telemedicine

namespace kalvento::integrations::dashboardshop {

struct HistorySourceOptions {
  // The shop platform's own range reads; required.
  std::shared_ptr<shop::RangeSource> source{};
  // The dashboard's order surface; absent: no prices are supplemented.
  std::shared_ptr<DashboardInterim> interim{};
  std::shared_ptr<shoppool::ShopPool> pool{};                                 // required
  std::shared_ptr<telemedicine::CredentialSource> credentials{};              // required
  std::shared_ptr<const foreignsnapshots::ForeignSnapshotStore> snapshots{};  // required
  clock::NowFunc now{};                                                       // required
  // The pharmacy's zone; required: days are never cut in an assumed zone.
  const date::time_zone* location = nullptr;
  // Keys the history identities; required.
  sourceid::Scope scope{};
};

class AnalyticsHistorySource;

// Refuses a missing part with "app: the analytics history source needs ...".
errs::Result<std::unique_ptr<AnalyticsHistorySource>> NewAnalyticsHistorySource(
    HistorySourceOptions options);

// Any number of tasks may use it. The lock guards only the bindings; it is
// never held while an identity is computed or a history works.
class AnalyticsHistorySource final : public shop::RangeSource,
                                     public shop::RangeContinuation,
                                     public shop::RangeAcknowledgement,
                                     public domain::analytics::HistoryProgressSource,
                                     public std::enable_shared_from_this<AnalyticsHistorySource> {
 public:
  // The demonstration pharmacy: the simulated shop's range answer as it is.
  // Every other pharmacy: its history's rows. internal.unavailable for a
  // shop that is not in partner-API mode (or, for the demonstration, not
  // simulated); binding and credential failures unchanged.
  errs::Result<std::vector<shop::Order>> OrdersInRange(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       clock::Instant from,
                                                       clock::Instant to) override;
  // Nothing for the demonstration pharmacy.
  shop::RangeRows ContinueRange(const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<void> AcknowledgeRange(const ctx::Context& c, const tenant::ID& pharmacy) override;
  // None for the demonstration pharmacy.
  errs::Result<std::optional<domain::analytics::HistoryProgress>> Progress(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  friend errs::Result<std::unique_ptr<AnalyticsHistorySource>> NewAnalyticsHistorySource(
      HistorySourceOptions options);
  friend class CheckedHistoryRange;
  explicit AnalyticsHistorySource(HistorySourceOptions options) : options_(std::move(options)) {}

  struct Identity {
    sourceid::Digest digest{};
    std::shared_ptr<shop::Adapters> adapters{};
  };
  struct Binding {
    sourceid::Digest identity{};
    std::shared_ptr<shop::RangeHistory> history{};
  };

  errs::Result<Identity> IdentityOf(const ctx::Context& c, const tenant::ID& pharmacy);
  // order.source_mismatch when the pharmacy's identity is no longer the
  // digest.
  errs::Result<void> Matches(const ctx::Context& c, const tenant::ID& pharmacy,
                             const sourceid::Digest& digest);
  // The simulated shop's range source, for the demonstration pharmacy only.
  errs::Result<std::shared_ptr<shop::RangeSource>> DemoRange(const ctx::Context& c,
                                                             const tenant::ID& pharmacy);
  errs::Result<std::shared_ptr<shop::RangeHistory>> Resolve(const ctx::Context& c,
                                                            const tenant::ID& pharmacy);
  errs::Result<shop::Order> Detail(const ctx::Context& c, const tenant::ID& pharmacy,
                                   const sourceid::Digest& identity, const shop::Adapters* adapters,
                                   std::string_view number);
  errs::Result<shop::Order> SupplementPrices(const ctx::Context& c, const tenant::ID& pharmacy,
                                             const sourceid::Digest& identity,
                                             const shop::Order& order);

  const HistorySourceOptions options_;
  sync::Mutex mu_;
  std::unordered_map<tenant::ID, Binding> bound_ KV_GUARDED_BY(mu_);
};

// The order with the prices per gram its lines lack taken from the detail:
// only for the same order number; lines paired by kind (flower or extract)
// and trimmed slug, one on each side; a price only where the order line has
// none, both amounts are set, above 0 and exactly equal, and the detail's
// price is set and not negative. Nothing else changes.
shop::Order SupplementAnalyticsOrderPrices(shop::Order order, const shop::Order& detail);

// The analytics mode of a shop mode's name: "partner-api" and "interim" as
// named, anything else (no shop opened included) the demonstration.
domain::analytics::Mode AnalyticsMode(std::string_view shop_mode);
}  // namespace kalvento::integrations::dashboardshop
