#pragma once

// Which released production runs cover the orders shown at a station, and
// the fulfilment service of batch production when the installation has a
// coverage order source.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/batchproduction/ports.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/platform/clock/clock.h"
#include "internal/store/store.h"

namespace kalvento::repository::batches {

class BatchProductionPlanner final : public domain::batchproduction::BatchProductionPlanner {
 public:
  // Every part is required.
  BatchProductionPlanner(std::shared_ptr<domain::batchproduction::Shelf> runs,
                         domain::batchproduction::Verifiers verifiers, clock::NowFunc now);

  // Fails only when the runs cannot be listed; of two orders with one number
  // the later one's plan stands.
  errs::Result<std::unordered_map<std::string, domain::stations::BatchProductionPlan>> Plans(
      const ctx::Context& c, const tenant::ID& tenant,
      const std::vector<domain::stations::Order>& orders) const override;

 private:
  std::shared_ptr<domain::batchproduction::Shelf> runs_;
  domain::batchproduction::Verifiers verifiers_;
  clock::NowFunc now_;
};

// No planner without a runs repository.
std::unique_ptr<BatchProductionPlanner> NewBatchProductionPlanner(
    std::shared_ptr<domain::batchproduction::Shelf> runs,
    domain::batchproduction::Verifiers verifiers, clock::NowFunc now);

// The order sources batch production's coverage reads; either may be absent.
struct CoverageSources {
  std::shared_ptr<domain::batchproduction::OrderSource> coverage;
  std::shared_ptr<domain::batchproduction::PreviewOrderSource> preview;
};

// Nothing (and no error) without a coverage source; else the fulfilment over
// the store's fulfilment records, or NewFulfilment's refusal.
errs::Result<std::shared_ptr<const domain::batchproduction::Fulfilment>> OpenCoverage(
    store::Store& st, std::shared_ptr<domain::batchproduction::Shelf> runs,
    const CoverageSources& sources, domain::batchproduction::Verifiers verifiers,
    std::shared_ptr<const domain::batchproduction::Clock> clock);

}  // namespace kalvento::repository::batches
