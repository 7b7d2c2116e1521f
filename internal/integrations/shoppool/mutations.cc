/*
 * Decides for each order change whether it runs through the shop's adapters or directly. A status
 * write enters at the coordinated writer, which wraps the inner write in a callback and hands it
 * to a coordinator; the dashboard coordinator asks Gate for adapters and either lets them run the
 * callback or calls it itself. Cancellations and reservation progress skip Gate and ask the pool
 * view for the bound shop. Nothing is kept between calls beyond what the objects were built with.
 */
#include "internal/integrations/shoppool/mutations.h"

#include <utility>

#include "internal/domain/orders/order_error.h"

namespace kalvento::integrations::shoppool {

namespace orders = domain::orders;

// Each function holds its own copy of the shared pointer, so the pool lives at least as long as a
// view made from it.
PoolView PoolViewOf(std::shared_ptr<ShopPool> pool) {
  if (!pool) return {};
  return PoolView{
      .bound_adapters = [pool](const ctx::Context& c, const tenant::ID& pharmacy)
          -> errs::Result<std::shared_ptr<shop::Adapters>> {
        KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, pool->BoundAdapters(c, pharmacy));
        return std::move(binding.adapters);
      },
      .test_mode = [pool](const ctx::Context& c,
                          const tenant::ID& pharmacy) { return pool->Rehearsing(c, pharmacy); },
      .history = [pool](const ctx::Context& c,
                        const tenant::ID& pharmacy) { return pool->OrderHistory(c, pharmacy); },
  };
}

errs::Result<std::shared_ptr<shop::Adapters>> DashboardOrderMutations::Gate(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // A null pointer is a success here and means "run directly". Dry run is decided before the
  // test-mode query and the binding, so a failure of either cannot stop it.
  if (!pool_ || dry_run_) return nullptr;
  if (pool_.test_mode) {
    KV_ASSIGN_OR_RETURN(const bool rehearsing, pool_.test_mode(c, pharmacy));
    if (rehearsing) return nullptr;
  }
  return pool_.bound_adapters(c, pharmacy);
}

errs::Result<void> DashboardOrderMutations::MutateOrders(const ctx::Context& c,
                                                         const tenant::ID& pharmacy,
                                                         const orders::Work& work) {
  // Checked before Gate, so a missing function never costs a binding.
  if (!work) return errs::Fail(kErrMutationCallbackMissing);
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<shop::Adapters> adapters, Gate(c, pharmacy));
  if (!adapters) return work(c);
  return adapters->MutateOrders(c, pharmacy, work);
}

errs::Result<orders::StatusResult> DashboardOrderMutations::MutateOrderStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    orders::Status from, orders::Status to, const orders::StatusWork& work) {
  if (!work) return errs::Fail(kErrMutationCallbackMissing);
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<shop::Adapters> adapters, Gate(c, pharmacy));
  if (!adapters) return work(c);
  return adapters->MutateOrderStatus(c, pharmacy, number, from, to, work);
}

errs::Result<orders::StatusResult> CoordinatedOrderWriter::SetStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    orders::Status target, const orders::WriteOptions& options) {
  if (!writer_) return errs::Fail(kErrMutationCallbackMissing);
  if (!mutations_) return writer_->SetStatus(c, pharmacy, number, target, options);
  // The write runs under the context the coordinator passes in, not the caller's. It captures by
  // reference, so it must not be called after SetStatus returns.
  auto write = [&](const ctx::Context& inner) {
    return writer_->SetStatus(inner, pharmacy, number, target, options);
  };
  if (per_order_ != nullptr) {
    return per_order_->MutateOrderStatus(c, pharmacy, number, options.from, target, write);
  }
  // Work returns no value, so the writer's answer leaves the callback through this variable.
  orders::StatusResult kept;
  auto mutated =
      mutations_->MutateOrders(c, pharmacy, [&](const ctx::Context& inner) -> errs::Result<void> {
        KV_ASSIGN_OR_RETURN(kept, write(inner));
        return errs::Result<void>{};
      });
  // A failed write and a failed bracket both end here, and kept is dropped either way.
  if (!mutated) return errs::Fail(mutated.error());
  return kept;
}

errs::Result<void> PartnerCanceller::CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 const orders::CancelTarget& target,
                                                 const orders::CancelOptions& options) {
  if (!pool_) return errs::Fail(orders::Raise("order.cancel_unsupported"));
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<shop::Adapters> adapters,
                      pool_.bound_adapters(c, pharmacy));
  const std::shared_ptr<orders::Canceller> partner = adapters->Canceller();
  // A shop without a canceller gives the same code as a missing pool.
  if (!partner) return errs::Fail(orders::Raise("order.cancel_unsupported"));
  return partner->CancelOrder(c, pharmacy, target, options);
}

errs::Result<std::optional<domain::analytics::ReservationProgress>>
PoolReservationProgress::ReservationProgressOf(const ctx::Context& c, const tenant::ID& pharmacy) {
  if (!pool_) return std::nullopt;
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<shop::Adapters> adapters,
                      pool_.bound_adapters(c, pharmacy));
  return adapters->ReservationProgressOf(c, pharmacy);
}

}  // namespace kalvento::integrations::shoppool
