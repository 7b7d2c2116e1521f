#pragma once

// The glue between staff's order changes and the pharmacy's shop: status
// writes and cancellations reach the platform inside the shop's one-token
// mutation gate, so they never race its background refresh; cancellations
// with a customer mail go to the dashboard, plain ones to the partner API;
// and one background cycle keeps reading the shop's queued reservation
// details. These objects route only: the gate, the pending marks and the
// reservation queue live in the shop's adapters.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/connections/namespaces.h"
#include "app/runtime/freshness_cycle.h"
#include "app/runtime/retention_cycle.h"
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
#include "internal/platform/logx/logger.h"

namespace kalvento::app::connections {

// A mutation without its function, or a coordinated writer without its
// writer.
inline const errs::Error kErrMutationCallbackMissing =
    errs::New("app: dashboard order mutation callback is missing");

// The reservation cycle's period; its first pass comes one period after the
// start, and each pass is due one period after the start of the one before.
inline constexpr std::chrono::seconds kReservationInterval{120};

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
PoolView PoolViewOf(std::shared_ptr<shoppool::ShopPool> pool);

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
  CoordinatedOrderWriter(std::shared_ptr<domain::orders::Writer> writer,
                         std::shared_ptr<domain::orders::OrderMutationCoordinator> mutations)
      : writer_(std::move(writer)), mutations_(std::move(mutations)) {}

  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;

 private:
  const std::shared_ptr<domain::orders::Writer> writer_;
  const std::shared_ptr<domain::orders::OrderMutationCoordinator> mutations_;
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

// Runs a pass for the tenant under the installation's data gate.
using RetrieveFunc = std::function<errs::Result<void>(
    const ctx::Context&, const tenant::ID&,
    const std::function<errs::Result<void>(const ctx::Context&)>&)>;

// What the reservation cycle reads of the integrations.
struct ReservationCycleSources {
  shop::Mode mode = shop::Mode::kNone;
  PoolView pool{};
  // The installation names a pharmacy (configured or resolvable).
  bool pharmacy_named = false;
  // The pharmacies whose data the installation refreshes.
  runtime::PharmacyList data_pharmacies{};
  // Empty: each pass runs directly.
  RetrieveFunc retrieve{};
  clock::NowFunc now{};           // the system clock when unset
  runtime::TimerFactory timer{};  // real timers when unset
};

// The cycle's options, or none unless the shop is the live partner API with
// a pool and the installation names its pharmacy.
std::optional<runtime::FreshnessCycleOptions> ReservationCycleOptions(
    const ReservationCycleSources& integrations, const logx::Logger& log);

// The cycle of those options, not yet started; null when there is none.
std::unique_ptr<runtime::FreshnessCycle> BuildReservationCycle(
    const ReservationCycleSources& integrations, const logx::Logger& log);

}  // namespace kalvento::app::connections
