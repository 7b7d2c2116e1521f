#pragma once

// The routing of staff's order changes over the shop pool: status writes
// and cancellations reach the platform inside the shop's one-token mutation
// gate, so they never race its background refresh; plain cancellations go
// to the partner API; the reservation detail progress is the bound shop's.
// These objects route only: the gate, the pending marks and the reservation
// queue live in the shop's adapters.

#include <functional>
#include <memory>
#include <optional>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/source.h"
#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shoppool {

// A mutation without its function, or a coordinated writer without its
// writer.
inline const errs::Error kErrMutationCallbackMissing =
    errs::New("app: dashboard order mutation callback is missing");

// What the order routing reads of the shop pool. Without bound_adapters
// there is no pool.
struct PoolView {
  // The pharmacy's adapter set, bound (and re-opened when its configuration
  // changed) by the pool.
  std::function<errs::Result<std::shared_ptr<shop::Adapters>>(const ctx::Context&,
                                                              const tenant::ID&)>
      bound_adapters{};
  // Whether the pharmacy is in test mode; may be empty (never).
  shop::RehearsingFunc test_mode{};
  // The pharmacy's order-history window; may be empty (no cut-off).
  shop::HistoryWindowFunc history{};

  explicit operator bool() const { return static_cast<bool>(bound_adapters); }
};

// The view of the pool: its bindings, demonstration mode and history
// windows; empty without a pool.
PoolView PoolViewOf(std::shared_ptr<ShopPool> pool);

// The application's order mutation coordinator: a mutation runs inside the
// shop's mutation gate of the pharmacy, which cancels the shop's background
// work for as long as it runs. It runs directly, under the caller's context,
// without a pool, in dry run and for a pharmacy in test mode, where nothing
// reaches the platform that could race.
class DashboardOrderMutations final : public domain::orders::OrderMutationCoordinator,
                                      public domain::orders::OrderStatusMutationCoordinator {
 public:
  DashboardOrderMutations(PoolView pool, bool dry_run)
      : pool_(std::move(pool)), dry_run_(dry_run) {}

  // The test-mode query's and the binding's failures are returned and the
  // work does not run.
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                  const domain::orders::Work& work) override;
  errs::Result<domain::orders::StatusResult> MutateOrderStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status from, domain::orders::Status to,
      const domain::orders::StatusWork& work) override;

  bool dry_run() const { return dry_run_; }

 private:
  // The adapters whose gate the work runs in; null to run it directly.
  errs::Result<std::shared_ptr<shop::Adapters>> Gate(const ctx::Context& c,
                                                     const tenant::ID& pharmacy);

  const PoolView pool_;
  const bool dry_run_;
};

// The dashboard status writer whose every write runs inside the mutation
// coordinator; the answer is exactly the writer's (ViaDashboard included)
// unless the coordinator itself fails.
class CoordinatedOrderWriter final : public domain::orders::Writer {
 public:
  // per_order coordinates each order on its own, into the object mutations
  // holds; null for a coordinator that only brackets whole writes.
  CoordinatedOrderWriter(std::shared_ptr<domain::orders::Writer> writer,
                         std::shared_ptr<domain::orders::OrderMutationCoordinator> mutations,
                         domain::orders::OrderStatusMutationCoordinator* per_order)
      : writer_(std::move(writer)),
        mutations_(std::move(mutations)),
        per_order_(mutations_ ? per_order : nullptr) {}

  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;

 private:
  const std::shared_ptr<domain::orders::Writer> writer_;
  const std::shared_ptr<domain::orders::OrderMutationCoordinator> mutations_;
  domain::orders::OrderStatusMutationCoordinator* const per_order_;
};

// Cancels through the partner API of the pharmacy's bound shop;
// order.cancel_unsupported when that shop cannot cancel (the simulator, the
// test-mode wrapper).
class PartnerCanceller final : public domain::orders::Canceller {
 public:
  explicit PartnerCanceller(PoolView pool) : pool_(std::move(pool)) {}

  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::orders::CancelTarget& target,
                                 const domain::orders::CancelOptions& options) override;

 private:
  const PoolView pool_;
};

// The reservation detail progress of the pharmacy's bound shop; none, without
// error, when the shop keeps no reservation queue.
class PoolReservationProgress final : public domain::analytics::ReservationProgressSource {
 public:
  explicit PoolReservationProgress(PoolView pool) : pool_(std::move(pool)) {}

  errs::Result<std::optional<domain::analytics::ReservationProgress>> ReservationProgressOf(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  const PoolView pool_;
};

}  // namespace kalvento::integrations::shoppool
