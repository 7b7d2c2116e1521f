/*
 * Opens telemedicine into fresh records and checks what each then holds. One record takes the
 * default beside a live shop, one names the dashboard with a password file, and one names a
 * provider that is refused. Several checks compare raw pointers, because the record offers one
 * source object through several interfaces.
 */
#include "app/connections/telemedicine_wiring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/apptest/test_support.h"
#include "internal/domain/prescriptions/assignment.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::app::connections {

namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;

namespace {

// Leaves out the shop and the traffic, since the call under test takes them from the record.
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
  // The refresher has to be the source itself seen through another interface; a second object
  // would refresh something the record does not read.
  EXPECT_EQ(record.rx_refresher,
            dynamic_cast<domain::prescriptions::AuthoritativeAcceptanceRefresher*>(
                record.rx_source.get()));
  // "off" links no prescription and tells no freshness; its templates are
  // named beside it.
  EXPECT_EQ(record.rx_assignments, nullptr);
  EXPECT_EQ(record.rx_freshness, nullptr);
  EXPECT_EQ(record.mail_templates.get(),
            dynamic_cast<integrations::telemedicine::MailTemplateSource*>(record.rx_source.get()));
  EXPECT_NE(record.rx_credentials, nullptr);
  EXPECT_NE(record.leases, nullptr);
  EXPECT_NE(record.rx_lease, nullptr);
  EXPECT_NE(record.inbox, nullptr);

  // The dashboard names its assignments and its adapter's freshness.
  app::apptest::TempDir dir;
  partnerconnections::TelemedicineOpening dashboard = Opening("vododedi-interim");
  dashboard.settings.password_file = dir.path() + "/password";
  // The stream is a temporary and closes here, so the password is in the file before the opening
  // reads it.
  std::ofstream(dashboard.settings.password_file) << "geheim\n";
  dashboard.settings.host = "dash.example";
  dashboard.settings.email = "a@example.org";
  Integrations live;
  ASSERT_TRUE(OpenTelemedicine(live, dashboard));
  // This record names no shop mode, so it is the provider setting that brings the dashboard
  // adapter.
  ASSERT_NE(live.vododedi, nullptr);
  EXPECT_EQ(live.rx_assignments,
            dynamic_cast<domain::prescriptions::AssignmentSource*>(live.rx_source.get()));
  EXPECT_NE(live.rx_assignments, nullptr);
  EXPECT_NE(live.rx_freshness, nullptr);

  Integrations refused;
  // A refused provider leaves the record empty, because its fields are filled only after the
  // opening has succeeded.
  ASSERT_FALSE(OpenTelemedicine(refused, Opening("Simulator")));
  EXPECT_EQ(refused.rx_source, nullptr);
  EXPECT_EQ(refused.rx_credentials, nullptr);
  EXPECT_TRUE(refused.provider.empty());
}

}  // namespace
}  // namespace kalvento::app::connections
