#include "app/connections/automation_wiring.h"

#include <gtest/gtest.h>

#include <memory>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::app::connections {

namespace rx = domain::prescriptions;

namespace {

class AutomationSettingsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  const tenant::ID nord = tenant::MustParse("apotheke-nord");
};

TEST_F(AutomationSettingsTest, TheWorkerNeedsASourceAndALease) {
  auto repo = std::make_shared<repository::settings::Repository>(*st_);
  auto source = std::make_shared<rx::fixtures::ScriptedSource>();
  auto lease = std::make_shared<rx::fixtures::ScriptedLease>();
  const AutomationInputs base{.store = st_, .now = clock::Now, .settings = repo};
  for (const AutomationInputs& in :
       {base, AutomationInputs{.store = st_, .now = clock::Now, .settings = repo, .lease = lease},
        AutomationInputs{.store = st_, .now = clock::Now, .settings = repo, .source = source}}) {
    auto none = BuildPrescriptionAutomation(in);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_EQ(*none, nullptr);
  }
  auto built = BuildPrescriptionAutomation(
      AutomationInputs{.store = st_,
                       .now = clock::Now,
                       .settings = repo,
                       .source = source,
                       .lease = lease,
                       .pharmacies = std::make_shared<InstallationPharmacyList>(
                           installation::InstallationPharmacies(nord, false, nullptr))});
  ASSERT_TRUE(built) << built.error().Message();
  ASSERT_NE(*built, nullptr);
  // Over an opened record: the record's source, lease and pharmacy.
  Integrations record;
  record.rx_source = source;
  record.rx_lease = lease;
  record.pharmacies = installation::InstallationPharmacies(nord, false, nullptr);
  auto over_record = BuildPrescriptionAutomation(st_, clock::Now, repo, record);
  ASSERT_TRUE(over_record) << over_record.error().Message();
  EXPECT_NE(*over_record, nullptr);
  // Its state reads the settings: no document, so switched off.
  auto state = (*built)->State(ctx_, nord);
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_FALSE(state->enabled);
}

// The worker over a record re-reads from the platform through the record's
// refresher before it accepts; a source that could refresh but is not named
// to is never asked, and nothing is accepted.
TEST_F(AutomationSettingsTest, TheWorkerRefreshesThroughTheRecordsRefresherOnly) {
  auto repo = std::make_shared<repository::settings::Repository>(*st_);
  PutRaw(nord, store::ParseCollection("settings").value(), "settings",
         R"({"cannabis":{"autoRezeptannahme":true}})");
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    auto source = std::make_shared<rx::fixtures::RefreshingSource>();
    source->catalog = {rx::fixtures::Product("flower", "100", "Flower", "10")};
    source->prescriptions = {rx::fixtures::Rx("rx-1", {rx::fixtures::Line("100", "1")})};
    Integrations record;
    record.rx_source = source;
    record.rx_refresher = named ? source.get() : nullptr;
    record.rx_lease = std::make_shared<rx::fixtures::ScriptedLease>();
    record.pharmacies = installation::InstallationPharmacies(nord, false, nullptr);
    auto worker = BuildPrescriptionAutomation(st_, clock::Now, repo, record);
    ASSERT_TRUE(worker) << worker.error().Message();
    ASSERT_NE(*worker, nullptr);
    const auto run = (*worker)->RunOnce(ctx_, nord);
    ASSERT_FALSE(run.err) << run.err.Message();
    EXPECT_EQ(run.summary.accepted, named ? 1 : 0);
    EXPECT_EQ(source->refreshes, named ? 1 : 0);
    EXPECT_EQ(source->writes.size(), named ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kalvento::app::connections
