#include "internal/services/demoseed/apart.h"

#include <gtest/gtest.h>

#include "app/apptest/runtime_store_test_support.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::demoseed {
namespace apart_test {

app::startup::Config DemoAsked(bool demo) {
  config::Config inner;
  inner.demo = demo;
  inner.data_dir = "/srv/kalvento";
  return app::startup::Config(std::move(inner));
}

setup::Config SetUpRecord(bool demo) {
  setup::Config c = app::apptest::NordPharmacyRecord();
  c.demo = demo;
  return c;
}

class DemonstrationRefusalTest : public store::storetest::integration::testing::LayeredStoreTest {};

TEST_F(DemonstrationRefusalTest, FreshAndDemoRecordsMayRunADemonstration) {
  const setup::Repository repo(*st_);
  EXPECT_TRUE(RefuseADemonstrationOnAPharmacy(ctx_, &repo, DemoAsked(true)));
  ASSERT_TRUE(repo.Complete(ctx_, SetUpRecord(true)));
  EXPECT_TRUE(RefuseADemonstrationOnAPharmacy(ctx_, &repo, DemoAsked(true)));
  EXPECT_TRUE(DemonstrationMark(&repo).value());
}

TEST_F(DemonstrationRefusalTest, RealPharmacyIsNeverOpenedAsADemonstration) {
  const setup::Repository repo(*st_);
  ASSERT_TRUE(repo.Complete(ctx_, SetUpRecord(false)));
  EXPECT_TRUE(RefuseADemonstrationOnAPharmacy(ctx_, &repo, DemoAsked(false)));
  auto refused = RefuseADemonstrationOnAPharmacy(ctx_, &repo, DemoAsked(true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "KALVENTO_DEMO=1 was asked for, but /srv/kalvento holds a pharmacy that was set up "
            "for real. A demonstration never opens a pharmacy's data: it would run this pharmacy "
            "on simulated devices while nothing on screen said so. Unset KALVENTO_DEMO, or point "
            "KALVENTO_DATA_DIR at a directory of its own");
  EXPECT_FALSE(DemonstrationMark(&repo).value());
}

TEST(DemonstrationTest, WithoutARecordThereIsNothingToCheck) {
  EXPECT_EQ(RefuseADemonstrationOnAPharmacy(ctx::Background(), nullptr, DemoAsked(true))
                .error()
                .Message(),
            "KALVENTO_DEMO: this process has no setup record to check");
  EXPECT_TRUE(RefuseADemonstrationOnAPharmacy(ctx::Background(), nullptr, DemoAsked(false)));
  EXPECT_FALSE(DemonstrationMark(nullptr).value());
}

TEST(DemonstrationTest, SeamsFillOnlyWhatIsUnset) {
  config::Integrations settings;
  settings.printing.mode = "cups";
  const config::Integrations demo = SeamsOf(true, settings);
  EXPECT_EQ(demo.printing.mode, "cups");
  EXPECT_EQ(demo.scale.mode, "simulated");
  EXPECT_EQ(demo.release.card_station, "simulated");
  EXPECT_EQ(demo.carrier, "simulated");
  EXPECT_EQ(demo.shop.mode, "simulated");
  EXPECT_EQ(demo.telemedicine.provider, "simulator");
  const config::Integrations real = SeamsOf(false, settings);
  EXPECT_EQ(real.scale.mode, "");
  EXPECT_EQ(real.shop.mode, "");
}

}  // namespace apart_test
}  // namespace kalvento::demoseed
