#pragma once

// Cancelling orders, with or without a mail to the customer: the
// cancellation contract the shop integration fills, the coordination with its
// order mutations, the order cache and the station's hold, and the route that
// sends mail-bearing cancellations to the pharmacy dashboard.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// The pause between two cancellations of one run, bounding the load on the
// platform.
inline constexpr std::chrono::milliseconds kCancelPause{400};

struct CancelTarget {
  OrderNumber number;
  std::string shop_id;  // may be empty
};

struct CancelOptions {
  bool send_mail = false;
  bool send_bcc = false;
  std::string mail_template_id;
  std::optional<std::string> mail_subject;
  std::optional<std::string> mail_text;
};

struct BulkCancelRequest {
  std::vector<CancelTarget> targets;
  CancelOptions options;
};

struct CancelOutcome {
  OrderNumber number;
  bool cancelled = false;
  errs::Error err;  // absent when cancelled
};

struct BulkCancelResult {
  // In the order in which the orders were attempted.
  std::vector<CancelOutcome> outcomes;
  std::int64_t cancelled = 0;
};

// The outcomes reached and the error that ended the run, if any; both may be
// present.
struct [[nodiscard]] CancelRun {
  BulkCancelResult result;
  errs::Error err;
};

// Work handed to a coordinator or a hold.
using Work = std::function<errs::Result<void>(const ctx::Context&)>;
using StatusWork = std::function<errs::Result<StatusResult>(const ctx::Context&)>;

class Canceller {
 public:
  virtual ~Canceller() = default;
  // Cancels the order at the platform and mails the customer when asked; a
  // mail that cannot be prepared gives an UnsentError of customermail and
  // nothing is cancelled.
  virtual errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& tenant,
                                         const CancelTarget& target,
                                         const CancelOptions& options) = 0;
};

class OrderInvalidator {
 public:
  virtual ~OrderInvalidator() = default;
  // The tenant's cached order data must be read afresh.
  virtual errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& tenant) = 0;
};

class OrderMutationCoordinator {
 public:
  virtual ~OrderMutationCoordinator() = default;
  // Runs work as one bracketed mutation of the pharmacy's orders at the
  // platform; answers the work's error or its own.
  virtual errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& tenant,
                                          const Work& work) = 0;
};

// Optional capability of a mutation coordinator.
class OrderStatusMutationCoordinator {
 public:
  virtual ~OrderStatusMutationCoordinator() = default;
  // Runs work as the mutation of one order's status from from (0: not known
  // to the caller) to to; answers the work's result or its own failure.
  virtual errs::Result<StatusResult> MutateOrderStatus(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       const OrderNumber& number, Status from,
                                                       Status to, const StatusWork& work) = 0;
};

// What a cancellation run needs; supplied per request.
struct CancelDeps {
  // Required.
  std::shared_ptr<Canceller> canceller;
  // Waits between two orders; an error ends the run.
  std::function<errs::Result<void>(const ctx::Context&, std::chrono::nanoseconds)> sleep;
  // Drops the tenant's cached orders.
  std::shared_ptr<OrderInvalidator> invalidator;
  // Brackets the platform writes of a pharmacy.
  std::shared_ptr<OrderMutationCoordinator> mutations;
  // Coordinates each order on its own, into the object mutations holds;
  // absent for a coordinator that only brackets a whole run.
  OrderStatusMutationCoordinator* status_mutations = nullptr;
  // Runs the work for one order while the requesting station holds it.
  std::function<errs::Result<void>(const ctx::Context&, const OrderNumber&, const Work&)> hold;
};

// The targets to cancel: at least one, none with an empty number, at most 20
// distinct numbers; a repeated number is dropped with its shop identifier
// (the first one wins). A route uses it to name the targets a run ended
// before.
errs::Result<std::vector<CancelTarget>> PlanCancel(const std::vector<CancelTarget>& targets);

// Cancels the planned orders strictly one after another, pausing 400 ms
// between two of them; one failed order does not end the run, an interrupted
// pause does. With a per-order coordinator each order is coordinated on its
// own; with a plain coordinator the whole run is one
// mutation; without one the cached orders are dropped before the run.
CancelRun CancelOrders(const ctx::Context& c, const tenant::ID& tenant, const CancelDeps& deps,
                       const BulkCancelRequest& request);

// Plain cancellations go through the partner API; any mail asked for goes
// through the pharmacy dashboard, since the partner API never mails the
// customer.
class CancelRoute final : public Canceller {
 public:
  // authorised is required; dashboard may be absent.
  CancelRoute(std::shared_ptr<Canceller> authorised, std::shared_ptr<Canceller> dashboard);

  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& tenant,
                                 const CancelTarget& target, const CancelOptions& options) override;

 private:
  std::shared_ptr<Canceller> authorised_;
  std::shared_ptr<Canceller> dashboard_;
};

}  // namespace kalvento::domain::orders
