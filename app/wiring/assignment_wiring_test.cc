// The prescription assignment of the composed domains: a partner pharmacy
// set up over its dashboard gets one, a demonstration never.

#include <gtest/gtest.h>

#include <string>

#include "app/wiring/domain_wiring.h"
#include "app/wiring/integrations_open.h"
#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/settings/service.h"
#include "internal/integrations/release/signer.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"

namespace kalvento::app::wiring {
namespace {

namespace conn = app::connections;
namespace rx = domain::prescriptions;

class IntakeAssignmentWiringTest : public services::partnerconnections::testing::SetupStoreTest {
 protected:
  // The prescription routes' assignment after the set-up and the opening.
  std::shared_ptr<rx::PrescriptionAssignment> Assignment(bool demo) {
    CompleteSetup(demo);
    IntegrationsInputs in;
    in.now = clock::Now;
    in.location = clock::LoadZone("Europe/Berlin").value();
    in.setup = setup_;
    in.settings = settings_;
    in.scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'k')).value();
    const std::string station_key(32, 's');
    in.station_key = station_key;
    auto opened = OpenIntegrations(ctx_, in);
    if (!opened) {
      ADD_FAILURE() << opened.error().Message();
      return nullptr;
    }
    httpapi::Options o;
    o.orders.workflow = std::make_shared<repository::settings::WorkflowSettings>(
        std::make_shared<domain::settings::Service>(
            std::make_shared<repository::settings::ServiceStore>(settings_)));
    auto wired =
        WireDomains(o, opened->record,
                    {.store = st_,
                     .now = clock::Now,
                     .location = in.location,
                     .settings = settings_,
                     .demo_mode = DemonstrationModeOf(opened->record.demo, setup_),
                     .signer = integrations::release::NewSigner(std::string(32, 'k')).value()});
    if (!wired) ADD_FAILURE() << wired.error().Message();
    status_from_order_ = o.orders.source_from_order != nullptr;
    return o.prescriptions.assignment;
  }

  // Whether the order routes were named the status write from the order
  // read.
  bool status_from_order_ = false;
};

// Its dashboard, the office cache in the store, the shop pool and a source
// that assigns are all there.
// Its status changes pass the intake gates with the order they read.
TEST_F(IntakeAssignmentWiringTest, APharmacySetUpWithItsPartnerAccessAssigns) {
  EXPECT_NE(Assignment(/*demo=*/false), nullptr);
  EXPECT_TRUE(status_from_order_);
  EXPECT_FALSE(HasFailure());
}

// Its status changes go by number to the dashboard's fallback.
TEST_F(IntakeAssignmentWiringTest, ADemonstrationDoesNot) {
  EXPECT_EQ(Assignment(/*demo=*/true), nullptr);
  EXPECT_FALSE(status_from_order_);
  EXPECT_FALSE(HasFailure());
}

}  // namespace
}  // namespace kalvento::app::wiring
