#include "app/wiring/cycles_start.h"

#include <gtest/gtest.h>

#include <memory>

#include "internal/integrations/telemedicine/worker.h"

namespace kalvento::app::wiring {
namespace {

namespace telemedicine = ::kalvento::integrations::telemedicine;

// The acceptance clock runs the worker the record names, and only for an
// installation that names its pharmacy.
TEST(AutomationCycleWiringTest, TheClockRunsTheNamedWorkerOfANamedPharmacy) {
  auto worker = std::make_shared<telemedicine::Worker>(telemedicine::WorkerOptions{});
  const installation::InstallationPharmacies named(tenant::MustParse("nord"), false, nullptr);
  const installation::InstallationPharmacies unnamed;
  struct Case {
    const char* name;
    std::shared_ptr<telemedicine::Worker> worker;
    const installation::InstallationPharmacies* pharmacies;
    bool cycle;
  };
  const Case cases[] = {
      {"a worker for the named pharmacy", worker, &named, true},
      {"no worker", nullptr, &named, false},
      {"no pharmacy named", worker, &unnamed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildAutomationCycle(c.worker, *c.pharmacies, logx::Default()) != nullptr, c.cycle);
  }
}

}  // namespace
}  // namespace kalvento::app::wiring
