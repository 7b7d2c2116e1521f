#pragma once

// Documents prepared on the server for a workstation that prints them on its
// own printers: the preparation lease that keeps other stations off the
// order meanwhile, and batches held and rendered one order, one document at
// a time. Rendered bytes are wiped as soon as the workstation is done with
// them.

#include <map>
#include <memory>
#include <vector>

#include "internal/domain/printing/service.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::printing {

// The lease of one prepared order; one that holds nothing (no order) is a
// valid lease too. Renew and Close are serialised by its own mutex.
class PreparationLease {
 public:
  PreparationLease(Service service, tenant::ID scope, Hold held);
  PreparationLease(const PreparationLease&) = delete;
  PreparationLease& operator=(const PreparationLease&) = delete;

  // resource.locked for a closed lease or one the registry no longer
  // renews; the context's error when it has ended.
  errs::Result<void> Renew(const ctx::Context& ctx);
  // Releases the lease even for a cancelled caller; a failed release leaves
  // the lease open for a later Close.
  errs::Result<void> Close(const ctx::Context& ctx);
  bool Holds() const { return held_.taken; }

 private:
  sync::Mutex mu_;
  const Service service_;
  const tenant::ID scope_;
  const Hold held_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

class OrderPreparation;

// A batch planned for a workstation; never changed after it is made.
class BatchPreparation : public std::enable_shared_from_this<BatchPreparation> {
 public:
  BatchPreparation(Service service, tenant::ID tenant, BatchRequest request,
                   std::vector<OrderJobs> planned, bool simulated);

  // A deep copy of the plan.
  std::vector<OrderJobs> Orders() const { return planned_; }
  // Claims the order's "batch-print" lease and checks the order;
  // validation.required for an index outside the plan.
  errs::Result<std::shared_ptr<OrderPreparation>> HoldOrder(const ctx::Context& ctx,
                                                            std::int64_t index) const;

 private:
  friend class OrderPreparation;
  const Service service_;
  const tenant::ID tenant_;
  const BatchRequest request_;
  const std::vector<OrderJobs> planned_;
  const bool simulated_;
};

// One held order of a batch. Render, ReleaseDocument and Close are
// serialised by its mutex, taken before the lease's.
class OrderPreparation {
 public:
  OrderPreparation(std::shared_ptr<PreparationLease> lease,
                   std::shared_ptr<const BatchPreparation> batch, OrderJobs jobs);
  OrderPreparation(const OrderPreparation&) = delete;
  OrderPreparation& operator=(const OrderPreparation&) = delete;
  ~OrderPreparation();

  std::vector<Plan> Plans() const { return jobs_.jobs; }
  // Renders the document once per held order; later calls answer a copy of
  // the first result, its failure included.
  errs::Result<PreparedDocument> Render(const ctx::Context& ctx, std::int64_t index);
  // Wipes a rendered document; a later Render of it answers
  // request.method_not_allowed.
  errs::Result<void> ReleaseDocument(std::int64_t index);
  errs::Result<void> Renew(const ctx::Context& ctx);
  // Releases the lease and wipes every rendered document.
  errs::Result<void> Close(const ctx::Context& ctx);

 private:
  struct Rendered {
    PreparedDocument document{};
    errs::Error failure{};
  };
  void WipeAll() KV_REQUIRES(mu_);

  sync::Mutex mu_;
  const std::shared_ptr<PreparationLease> lease_;
  const std::shared_ptr<const BatchPreparation> batch_;
  const OrderJobs jobs_;
  std::map<std::int64_t, Rendered> rendered_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::domain::printing
