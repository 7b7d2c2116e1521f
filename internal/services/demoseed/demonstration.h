#pragma once

// A demonstration's seeding through the domains and the sample prescription
// sheets it draws from its orders.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/consumables/service.h"
#include "internal/domain/products/service.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}
namespace kalvento::setup {
class Repository;
}

namespace kalvento::demoseed {

// The demonstration's workstation: a browser that sends this station in the
// header X-Station-Id prints (in test mode) as that workstation.
inline constexpr std::string_view kDemoWorkstation = "vorfuehrplatz";
inline constexpr std::string_view kDemoWorkstationLabel = "Vorführplatz (Vorführung)";

// Whether the installation is a demonstration.
using DemoFunc = std::function<errs::Result<bool>(const ctx::Context&)>;

// The sample prescription sheets of a demonstration, drawn from the items of
// its local orders. A real installation gets the print refusal
// internal.not_implemented instead of a sheet.
class DemoPrescriptions {
 public:
  // Orders, demonstration check and zone are required.
  DemoPrescriptions(std::shared_ptr<const domain::weighing::OrderSource> orders, DemoFunc demo,
                    const date::time_zone* zone);

  // The PDF bytes of the order's sheet: the demonstration check's failure,
  // internal.not_implemented outside a demonstration, validation.required
  // for a text that is no order number (both print refusals of the
  // prescription kind), and the order source's failure unchanged.
  errs::Result<std::string> Prescription(const ctx::Context& c, const tenant::ID& tenant,
                                         std::string_view order) const;

 private:
  std::shared_ptr<const domain::weighing::OrderSource> orders_;
  DemoFunc demo_;
  const date::time_zone* zone_;
};

// The domain services a demonstration is seeded through.
struct DemonstrationDomains {
  std::shared_ptr<const domain::consumables::Service> consumables;
  std::shared_ptr<const domain::products::TypeService> product_types;
  std::shared_ptr<domain::batchproduction::BatchRepository> batches;
  std::shared_ptr<const domain::products::Gate> product_gate;
};

// Seeds the demonstration pharmacy (its workstation, then the samples)
// when the set-up record is a demonstration; nothing without a set-up repository or a store, and
// nothing for a real installation. Every failure is logged at WARN and
// returned; what was written before it stays.
errs::Result<void> SeedDemonstration(const ctx::Context& c, const setup::Repository* setup,
                                     std::shared_ptr<store::Store> st, clock::NowFunc now,
                                     const date::time_zone* zone, const logx::Logger& log,
                                     const DemonstrationDomains& domains);

}  // namespace kalvento::demoseed
