#include "internal/repository/batches/batchplanner.h"

#include "internal/domain/batchproduction/planner.h"
#include "internal/repository/batches/repository.h"

namespace kalvento::repository::batches {

namespace bp = domain::batchproduction;

BatchProductionPlanner::BatchProductionPlanner(std::shared_ptr<bp::Shelf> runs,
                                               bp::Verifiers verifiers, clock::NowFunc now)
    : runs_(std::move(runs)), verifiers_(std::move(verifiers)), now_(std::move(now)) {}

errs::Result<std::unordered_map<std::string, domain::stations::BatchProductionPlan>>
BatchProductionPlanner::Plans(const ctx::Context& c, const tenant::ID& tenant,
                              const std::vector<domain::stations::Order>& orders) const {
  KV_ASSIGN_OR_RETURN(const std::vector<bp::Batch> runs, runs_->List(c, tenant));
  std::vector<bp::PlanOrder> plan_orders;
  plan_orders.reserve(orders.size());
  for (const domain::stations::Order& order : orders) {
    bp::PlanOrder p;
    p.number = order.number;
    for (const domain::stations::OrderItem& item : order.items) {
      p.items.push_back(bp::OrderItem{.name = item.name,
                                      .pzn = item.pzn,
                                      .product_id = item.product_id,
                                      .product_key = item.product_key,
                                      .grams = item.grams.value()});
    }
    plan_orders.push_back(std::move(p));
  }
  const std::vector<bp::OrderPlan> plans =
      bp::PlanOrders(tenant, plan_orders, runs, verifiers_, now_());
  std::unordered_map<std::string, domain::stations::BatchProductionPlan> out;
  for (const bp::OrderPlan& plan : plans) {
    domain::stations::BatchProductionPlan entry;
    entry.fully_batch_produced = plan.covered;
    for (const bp::Match& m : plan.matches) {
      entry.matches.push_back(domain::stations::BatchProductionMatch{
          m.nr.String(), m.storage_location, m.name, m.packages, m.remaining});
    }
    out[plan.number] = std::move(entry);
  }
  return out;
}

std::unique_ptr<BatchProductionPlanner> NewBatchProductionPlanner(std::shared_ptr<bp::Shelf> runs,
                                                                  bp::Verifiers verifiers,
                                                                  clock::NowFunc now) {
  if (runs == nullptr) return nullptr;
  return std::make_unique<BatchProductionPlanner>(std::move(runs), std::move(verifiers),
                                                  std::move(now));
}

errs::Result<std::shared_ptr<const bp::Fulfilment>> OpenCoverage(
    store::Store& st, std::shared_ptr<bp::Shelf> runs, const CoverageSources& sources,
    bp::Verifiers verifiers, std::shared_ptr<const bp::Clock> clock) {
  if (sources.coverage == nullptr) return std::shared_ptr<const bp::Fulfilment>();
  auto records = std::make_shared<repository::batches::Fulfilments>(st);
  auto ledger = std::make_unique<const bp::Ledger>(clock, records, verifiers);
  return bp::NewFulfilment(std::move(runs), std::move(ledger), sources.preview, sources.coverage,
                           std::move(verifiers), std::move(clock));
}

}  // namespace kalvento::repository::batches
