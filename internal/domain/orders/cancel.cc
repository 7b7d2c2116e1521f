/*
 * Cancels a list of orders one by one and gathers an outcome for each order attempted.
 * CancelOrders checks the tenant and the canceller, plans the distinct targets, picks one of three
 * ways to coordinate with the order cache, and passes the list to Run. Run calls CancelOne for
 * each target, which wraps the canceller's call in the optional per-order coordinator and the
 * optional hold. CancelRoute is itself a Canceller, and picks one of two others by whether a mail
 * is asked for.
 */
#include "internal/domain/orders/cancel.h"

#include <unordered_set>

#include "internal/domain/orders/bulk_status.h"
#include "internal/domain/orders/order_error.h"
#include "internal/platform/killpoint/killpoint.h"

namespace kalvento::domain::orders {
namespace {

// One order of a run: through the per-order coordinator when there is one,
// inside the station's hold when there is one.
errs::Result<void> CancelOne(const ctx::Context& c, const tenant::ID& tenant,
                             const CancelDeps& deps, OrderStatusMutationCoordinator* per_order,
                             const CancelTarget& target, const CancelOptions& options) {
  // Both closures capture this call's arguments by reference, so a hold or coordinator has to run
  // them before it returns and must not keep them for later.
  Work work = [&](const ctx::Context& wc) -> errs::Result<void> {
    if (per_order == nullptr) return deps.canceller->CancelOrder(wc, tenant, target, options);
    // The coordinator has claimed the order (its mark stands) before the
    // work runs.
    StatusWork cancel = [&](const ctx::Context& ic) -> errs::Result<StatusResult> {
      killpoint::Reached("cancellation: after the claim");
      // A failed cancellation leaves the closure here, so the coordinator receives the error and
      // no result claiming a changed status.
      KV_TRY(deps.canceller->CancelOrder(ic, tenant, target, options));
      killpoint::Reached("cancellation: after the status write");
      StatusResult done;
      done.updated = true;
      done.changed = true;
      done.status = kStatusCanceled;
      return done;
    };
    // The order is not read in this run, so its former status is passed as kStatusNone.
    auto mutated = per_order->MutateOrderStatus(wc, tenant, target.number, kStatusNone,
                                                kStatusCanceled, cancel);
    if (!mutated) return errs::Fail(mutated.error());
    return {};
  };
  // The hold encloses the coordinator: when the hold refuses without running the work, the order
  // is never claimed either.
  if (deps.hold) return deps.hold(c, target.number, work);
  return work(c);
}

// The run proper: fills result and answers the error that ended it early.
errs::Result<void> Run(const ctx::Context& c, const tenant::ID& tenant, const CancelDeps& deps,
                       OrderStatusMutationCoordinator* per_order,
                       const std::vector<CancelTarget>& targets, const CancelOptions& options,
                       BulkCancelResult& result) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The pause comes before every order but the first, so three orders take two pauses. If it
    // fails, the run ends before this order is attempted, and the order gets no outcome.
    if (i > 0 && deps.sleep) KV_TRY(deps.sleep(c, kCancelPause));
    auto done = CancelOne(c, tenant, deps, per_order, targets[i], options);
    CancelOutcome outcome;
    outcome.number = targets[i].number;
    outcome.cancelled = done.has_value();
    // The error is stored with the order instead of being returned, which is what lets the loop go
    // on to the next target.
    if (!done) outcome.err = done.error();
    result.outcomes.push_back(std::move(outcome));
    if (done) ++result.cancelled;
  }
  return {};
}

}  // namespace

errs::Result<std::vector<CancelTarget>> PlanCancel(const std::vector<CancelTarget>& targets) {
  if (targets.empty()) return errs::Fail(Raise("validation.required"));
  std::vector<CancelTarget> distinct;
  std::unordered_set<OrderNumber> seen;
  for (const CancelTarget& t : targets) {
    if (t.number.IsZero()) return errs::Fail(Raise("validation.malformed"));
    if (seen.insert(t.number).second) distinct.push_back(t);
  }
  // The limit is applied after repeats are dropped: 21 entries with one number given twice leave
  // 20 and pass.
  if (distinct.size() > kMaxOrdersPerRequest) return errs::Fail(TooManyOrders(distinct.size()));
  return distinct;
}

CancelRun CancelOrders(const ctx::Context& c, const tenant::ID& tenant, const CancelDeps& deps,
                       const BulkCancelRequest& request) {
  CancelRun run;
  if (auto valid = tenant.Validate(); !valid) {
    run.err = valid.error();
    return run;
  }
  if (!deps.canceller) {
    run.err = Raise("order.cancel_unsupported");
    return run;
  }
  auto planned = PlanCancel(request.targets);
  if (!planned) {
    run.err = planned.error();
    return run;
  }
  CancelOptions options = request.options;
  // A blind copy alone counts as a mail, so the mail fields are cleared only when both flags are
  // off.
  if (!options.send_mail && !options.send_bcc) {
    options.mail_template_id.clear();
    options.mail_subject.reset();
    options.mail_text.reset();
  }

  // The raw pointer is used only while mutations is set, because the object it points into is kept
  // alive by that shared pointer.
  OrderStatusMutationCoordinator* per_order = deps.mutations ? deps.status_mutations : nullptr;
  errs::Result<void> ended;
  if (per_order != nullptr) {
    // Run fills run.result by reference, so the outcomes reached so far survive when it returns an
    // error.
    ended = Run(c, tenant, deps, per_order, *planned, options, run.result);
  } else if (deps.mutations) {
    ended = deps.mutations->MutateOrders(c, tenant, [&](const ctx::Context& wc) {
      return Run(wc, tenant, deps, nullptr, *planned, options, run.result);
    });
  } else {
    if (deps.invalidator) {
      // The cache is dropped before the first cancellation, so a failure here returns with no
      // order touched.
      if (auto dropped = deps.invalidator->InvalidateOrders(c, tenant); !dropped) {
        run.err = dropped.error();
        return run;
      }
    }
    ended = Run(c, tenant, deps, nullptr, *planned, options, run.result);
  }
  if (!ended) run.err = ended.error();
  return run;
}

CancelRoute::CancelRoute(std::shared_ptr<Canceller> authorised,
                         std::shared_ptr<Canceller> dashboard)
    : authorised_(std::move(authorised)), dashboard_(std::move(dashboard)) {}

errs::Result<void> CancelRoute::CancelOrder(const ctx::Context& c, const tenant::ID& tenant,
                                            const CancelTarget& target,
                                            const CancelOptions& options) {
  KV_TRY(tenant.Validate());
  // A mail request without a dashboard is refused instead of falling back to the other canceller,
  // which would cancel the order without the mail.
  if (options.send_mail || options.send_bcc) {
    if (!dashboard_) return errs::Fail(Raise("order.mail_unsupported"));
    return dashboard_->CancelOrder(c, tenant, target, options);
  }
  if (!authorised_) return errs::Fail(Raise("order.cancel_unsupported"));
  return authorised_->CancelOrder(c, tenant, target, options);
}

}  // namespace kalvento::domain::orders
