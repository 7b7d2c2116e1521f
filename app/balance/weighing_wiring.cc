/*
 * Assembles the weighing service, its completions and the route dependencies from parts that may
 * be absent. BenchDeps gathers the integrations, OpenBench adds the repository and clock and
 * creates the service, and WeighingDepsOf passes that service on to the completions and routes. A
 * missing part mostly leaves a null member and not an error: without a pool there is no service,
 * and without a service there are no completions.
 */
#include "app/balance/weighing_wiring.h"

#include <utility>

#include "internal/domain/settings/roster.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/weighing/repository.h"

namespace kalvento::app::balance {
namespace {

namespace wg = domain::weighing;
namespace shop = integrations::shop;

// Adapts the clock function to the interface the service expects; OpenBench creates it only for a
// function that is set, since Now calls it unchecked.
class FuncClock final : public wg::Clock {
 public:
  explicit FuncClock(clock::NowFunc now) : now_(std::move(now)) {}
  clock::Instant Now() const override { return now_(); }

 private:
  clock::NowFunc now_;
};

}  // namespace

errs::Result<wg::Order> WeighingOrders::Order(const ctx::Context& c, const tenant::ID& tenant,
                                              const wg::OrderNumber& number) const {
  if (!check_) return errs::Fail(apperr::New("internal.unavailable"));
  if (!pool_) return errs::Fail(apperr::New("internal.unavailable"));
  // Readers are bound per tenant at each call. A binding error is passed on as it is, while a null
  // reader becomes the same unavailable error as a missing pool.
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::OrderReader> orders, pool_->BoundOrders(c, tenant));
  if (!orders) return errs::Fail(apperr::New("internal.unavailable"));
  return shop::WeighingAdapter(*orders, check_).Order(c, tenant, number);
}

wg::ServiceDeps BenchDeps(const BenchIntegrations& integrations) {
  wg::ServiceDeps deps;
  deps.orders =
      std::make_shared<const WeighingOrders>(integrations.pool, integrations.filling_check);
  if (integrations.local_orders) {
    deps.scan_orders = std::make_shared<const shop::LocalWeighingAdapter>(
        integrations.local_orders, integrations.filling_check);
  }
  deps.releases = integrations.releases;
  deps.payloads = integrations.releases;
  deps.qualified = integrations.qualified;
  deps.pan = integrations.scale;
  deps.rehearsing = integrations.rehearsing;
  return deps;
}

errs::Result<OpenedBench> OpenBench(std::shared_ptr<store::Store> st,
                                    const BenchIntegrations& integrations, clock::NowFunc now) {
  if (st == nullptr) throw errs::Panic("weighing: no store");
  OpenedBench opened;
  opened.repository = std::make_shared<repository::weighing::Repository>(*st);
  // The repository alone is still a valid result, and the caller must expect a null service.
  if (integrations.pool == nullptr) return opened;
  wg::ServiceDeps deps = BenchDeps(integrations);
  deps.protocols = opened.repository;
  deps.captures = opened.repository.get();
  if (now) deps.clock = std::make_shared<const FuncClock>(std::move(now));
  KV_ASSIGN_OR_RETURN(opened.service, wg::Service::New(std::move(deps)));
  return opened;
}

std::shared_ptr<const wg::Completions> CompletionsOf(CompletionParts parts) {
  if (!parts.service || !parts.tolerances) return nullptr;
  // The completions record through the service they are given, so they hold
  // it as long as they live.
  struct Owned {
    std::shared_ptr<const wg::Service> service;
    wg::Completions completions;
  };
  // Taken before the move below empties parts.service; the address stays valid because Owned keeps
  // the service.
  const wg::Service* service = parts.service.get();
  auto owned = std::make_shared<const Owned>(
      Owned{.service = std::move(parts.service),
            .completions = wg::Completions(wg::CompletionDeps{
                .weighing = service,
                .orders = parts.orders,
                .orders_from_order = parts.orders_from_order,
                .locks = parts.locks.get(),
                .now = std::move(parts.now),
                .tolerance = std::move(parts.tolerances),
                .deviation_blocks_status = std::move(parts.block_status_on_deviation),
            })});
  // Shares ownership of the whole Owned block but points at its completions, so the service lives
  // as long as any copy of this pointer.
  return std::shared_ptr<const wg::Completions>(owned, &owned->completions);
}

httpapi::weighing::WeighingDeps WeighingDepsOf(WeighingParts parts) {
  httpapi::weighing::WeighingDeps w;
  // Copied first, because the next statement moves parts.service away.
  w.service = parts.service;
  w.completions = CompletionsOf(CompletionParts{
      .service = std::move(parts.service),
      .orders = parts.orders,
      .orders_from_order = parts.orders_from_order,
      .locks = std::move(parts.locks),
      .now = std::move(parts.now),
      .tolerances = std::move(parts.tolerances),
      .block_status_on_deviation = std::move(parts.block_status_on_deviation),
  });
  // Both are needed: the tokens are dereferenced here, and without either one stations stays null.
  if (parts.tokens && parts.records) {
    w.stations = std::make_shared<const domain::staff::TokenOperators>(
        std::make_shared<const auth::StaffSigner>(std::move(*parts.tokens)),
        std::move(parts.records), std::move(parts.roster));
  }
  if (parts.repository) {
    // The closure takes over the repository pointer, which keeps the journal alive for as long as
    // the routes can ask for a check.
    w.chain = [journal = std::move(parts.repository)](const ctx::Context& c,
                                                      const tenant::ID& tenant) {
      return journal->VerifyProtocolChain(c, tenant);
    };
  }
  w.approvals_queue = std::make_shared<domain::approvals::Queue>();
  return w;
}

}  // namespace kalvento::app::balance
