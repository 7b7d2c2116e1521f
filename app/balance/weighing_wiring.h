#pragma once

// The weighing service over the running balance: where weighing reads its
// orders (the shop adapters bound to the pharmacy), the protocol repository,
// the release signer and the pan memory; the weighing routes' dependencies
// around it; and the operator a station token names.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/balance/running_scale.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/staff/service.h"
#include "internal/domain/staff/station_operators.h"
#include "internal/domain/stations/locks.h"
#include "internal/domain/weighing/completion.h"
#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/release.h"
#include "internal/domain/weighing/service.h"
#include "internal/httpapi/weighing/weighing_routes.h"
#include "internal/integrations/shop/lookup.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::integrations::release {
class Signer;
}
namespace kalvento::repository::weighing {
class Repository;
}
namespace kalvento::domain::settings {
class AccountDirectoryCache;
}

namespace kalvento::app::balance {

// What weighing needs of the shop connections: the order source of the shop
// adapters bound to a pharmacy.
class ShopPool {
 public:
  virtual ~ShopPool() = default;
  virtual errs::Result<std::shared_ptr<integrations::shop::OrderReader>> BoundOrders(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
};

// Weighing's authoritative orders: read from the shop bound to the pharmacy,
// refused when the shop answers another number (order.source_mismatch), and
// checked by the order workflow's filling check.
class WeighingOrders final : public domain::weighing::OrderSource {
 public:
  WeighingOrders(std::shared_ptr<ShopPool> pool, integrations::shop::OrderCheck check)
      : pool_(std::move(pool)), check_(std::move(check)) {}
  // internal.unavailable without a check; the pool's failure unchanged.
  errs::Result<domain::weighing::Order> Order(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::weighing::OrderNumber& number) const override;

 private:
  std::shared_ptr<ShopPool> pool_;
  integrations::shop::OrderCheck check_;
};

// What the weighing wiring takes of the opened integrations.
struct BenchIntegrations {
  std::shared_ptr<RunningScale> scale{};
  // None until the shop connections are opened; then no weighing service.
  std::shared_ptr<ShopPool> pool{};
  std::shared_ptr<integrations::shop::LocalOrderDetails> local_orders{};
  // The order workflow's filling check; each order source gets it.
  integrations::shop::OrderCheck filling_check{};
  std::shared_ptr<const integrations::release::Signer> releases{};
  // Judges a card's value before a protocol is filed as qualified; without
  // it no protocol is.
  std::shared_ptr<const domain::weighing::QualifiedCheck> qualified{};
  // Test mode: a rehearsal files no release.
  domain::weighing::RehearsalSwitch rehearsing{};
};

// The service's dependencies but the protocol repository and the clock.
domain::weighing::ServiceDeps BenchDeps(const BenchIntegrations& integrations);

struct OpenedBench {
  std::shared_ptr<repository::weighing::Repository> repository{};
  // None without a shop pool.
  std::shared_ptr<const domain::weighing::Service> service{};
};
// The weighing repository over the store (a programming error without one)
// and, with a shop pool, the weighing service; its refusal is the error.
errs::Result<OpenedBench> OpenBench(std::shared_ptr<store::Store> st,
                                    const BenchIntegrations& integrations, clock::NowFunc now);

// What a weighing completes its order with: the weighing service, the
// order routes' status source, locks and clock, and the pharmacy's
// settings the weighing is judged by.
struct CompletionParts {
  std::shared_ptr<const domain::weighing::Service> service{};
  domain::orders::Source* orders = nullptr;
  // Its write with the order already read, into orders' object; may be
  // absent.
  domain::orders::StatusFromOrderSetter* orders_from_order = nullptr;
  std::shared_ptr<const domain::stations::LockRegistry> locks{};
  clock::NowFunc now{};
  domain::weighing::ToleranceSource tolerances{};
  domain::weighing::DeviationBlocksStatus block_status_on_deviation{};
};
// The weighing as a station's step, keeping its service alive; none without
// the service or the tolerance.
std::shared_ptr<const domain::weighing::Completions> CompletionsOf(CompletionParts parts);

struct WeighingParts {
  std::shared_ptr<const domain::weighing::Service> service{};
  domain::weighing::ToleranceSource tolerances{};
  domain::weighing::DeviationBlocksStatus block_status_on_deviation{};
  std::shared_ptr<domain::staff::Records> records{};
  std::optional<auth::StaffSigner> tokens{};
  // Names the operators the station tokens give.
  std::shared_ptr<domain::settings::AccountDirectoryCache> roster{};
  std::shared_ptr<repository::weighing::Repository> repository{};
  // The order routes' status source (with its write from the order read,
  // when they name one), locks and clock a completion writes and holds the
  // order through.
  domain::orders::Source* orders = nullptr;
  domain::orders::StatusFromOrderSetter* orders_from_order = nullptr;
  std::shared_ptr<const domain::stations::LockRegistry> locks{};
  clock::NowFunc now{};
};
// The weighing routes' dependencies: the completions (CompletionsOf),
// station operators only with both tokens and records, the repository as
// the protocol chain, a new approvals queue. The order routes' record, the
// capture device and the release authority are the composition root's.
httpapi::weighing::WeighingDeps WeighingDepsOf(WeighingParts parts);

}  // namespace kalvento::app::balance
