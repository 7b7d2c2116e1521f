// The prescription assignment of the composed domains: a partner pharmacy
// set up over its dashboard gets one, a demonstration never; its batch
// fulfilment covers orders with the runs named to the wiring.

#include <gtest/gtest.h>

#include <string>

#include "app/wiring/domain_wiring.h"
#include "app/wiring/integrations_open.h"
#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/settings/service.h"
#include "internal/integrations/release/signer.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"

namespace kalvento::app::wiring {
namespace {

namespace conn = app::connections;
namespace rx = domain::prescriptions;

class IntakeAssignmentWiringTest : public services::partnerconnections::testing::SetupStoreTest {
 protected:
  // The options after the set-up, the opening and the domain wiring, which
  // is given runs (null: none); the batch routes hold a runs repository
  // either way.
  httpapi::Options Wired(bool demo, std::shared_ptr<domain::batchproduction::Shelf> runs) {
    CompleteSetup(demo);
    httpapi::Options o;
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
      return o;
    }
    o.batch_production.batches = std::make_shared<repository::batches::Repository>(*st_);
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
                     .signer = integrations::release::NewSigner(std::string(32, 'k')).value(),
                     .batch_runs = std::move(runs)});
    if (!wired) ADD_FAILURE() << wired.error().Message();
    status_from_order_ = o.orders.source_from_order != nullptr;
    return o;
  }
  // The prescription routes' assignment after the set-up and the opening.
  std::shared_ptr<rx::PrescriptionAssignment> Assignment(bool demo) {
    return Wired(demo, nullptr).prescriptions.assignment;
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

TEST_F(IntakeAssignmentWiringTest, TheFulfilmentCoversWithTheRunsNamedToTheWiring) {
  EXPECT_NE(Wired(/*demo=*/false, std::make_shared<repository::batches::Repository>(*st_))
                .batch_production.fulfilment,
            nullptr);
  EXPECT_FALSE(HasFailure());
}

// The batch routes' repository keeps runs too, but the wiring was named
// none: there is no fulfilment.
TEST_F(IntakeAssignmentWiringTest, RunsNotNamedToTheWiringCoverNothing) {
  EXPECT_EQ(Wired(/*demo=*/false, nullptr).batch_production.fulfilment, nullptr);
  EXPECT_FALSE(HasFailure());
}

}  // namespace
}  // namespace kalvento::app::wiring
