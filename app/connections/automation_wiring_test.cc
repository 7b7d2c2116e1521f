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

}  // namespace
}  // namespace kalvento::app::connections
