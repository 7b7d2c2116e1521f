#include "app/connections/telemedicine_wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/clock/clock.h"

namespace kalvento::app::connections {

namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;

namespace {

partnerconnections::TelemedicineOpening Opening(std::string provider) {
  partnerconnections::TelemedicineOpening in{
      .pharmacy = tenant::MustParse("nord"),
      .now = clock::Now,
      .scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'k')).value()};
  in.settings.provider = std::move(provider);
  return in;
}

TEST(TelemedicineWiringTest, TheRecordsShopChoosesTheProviderAndTheRecordHoldsWhatOpened) {
  Integrations record;
  record.shop_mode = shop::Mode::kPartnerAPI;
  ASSERT_TRUE(OpenTelemedicine(record, Opening("")));
  // Beside a live shop the start-up default is no telemedicine at all.
  EXPECT_EQ(record.provider, "off");
  EXPECT_NE(record.rx_source, nullptr);
  // The re-read is named beside the source, so the refresh pass runs it.
  EXPECT_NE(record.rx_refresher, nullptr);
  EXPECT_EQ(record.rx_refresher,
            dynamic_cast<domain::prescriptions::AuthoritativeAcceptanceRefresher*>(
                record.rx_source.get()));
  EXPECT_NE(record.rx_credentials, nullptr);
  EXPECT_NE(record.leases, nullptr);
  EXPECT_NE(record.rx_lease, nullptr);
  EXPECT_NE(record.inbox, nullptr);

  Integrations refused;
  ASSERT_FALSE(OpenTelemedicine(refused, Opening("Simulator")));
  EXPECT_EQ(refused.rx_source, nullptr);
  EXPECT_EQ(refused.rx_credentials, nullptr);
  EXPECT_TRUE(refused.provider.empty());
}

}  // namespace
}  // namespace kalvento::app::connections
