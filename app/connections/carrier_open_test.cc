/*
 * Checks two things built from the integrations record: the carrier that OpenCarrier puts into it,
 * and the label fetcher that LabelFetcherOf makes from its partner traffic. The first test opens
 * the carrier over a shop pool, sells postage through that same pool against the test platform,
 * then changes the shop mode and expects a refusal. The second reaches no label host, because its
 * resolver writes down the name it is asked for and fails.
 */
#include "app/connections/carrier_open.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/partner/partner.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/shoppool/postage.h"
#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::app::connections {

namespace carrier = integrations::carrier;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

namespace {

namespace shoptest = shop::shoptest;

// The record's carrier over a live shop pool on the test platform: the
// postage of a pharmacy goes out through that pharmacy's partner client.
TEST(OpenCarrierTest, TheRecordsLivePoolSellsThePostageOfItsPharmacy) {
  shoptest::Platform platform{shoptest::PlatformOptions{}};
  const shop::PartnerOptions client = platform.ClientOptions();
  shop::Config config;
  config.forced = shop::Mode::kPartnerAPI;
  config.base_url = platform.BaseURL();
  config.api_key = ossl::SecretBytes(shoptest::kKey);
  config.http = platform.Transport();
  // The pool runs on the test platform's clock and transport, so the requests it sends can be
  // counted on the platform afterwards.
  auto pool = shoppool::ShopPool::New(
      {.config = config,
       .now = client.now,
       .scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'p')).value()});
  ASSERT_TRUE(pool) << pool.error().Message();

  Integrations record;
  record.shop_mode = shop::Mode::kPartnerAPI;
  record.shop_pool = std::move(*pool);
  auto opened = OpenCarrier(record, "partner-api", false, clock::Now, nullptr);
  ASSERT_TRUE(opened) << opened.error().Message();
  ASSERT_NE(record.carrier, nullptr);
  EXPECT_EQ(record.carrier_kind, carrier::Kind::kPartnerAPI);

  shoppool::ShopShipments postage(shoppool::PoolPostage(record.shop_pool));
  // The platform's 404 comes back inside a successful result. An error would mean that the call
  // itself failed, so the status has to be checked apart from it.
  auto answer = postage.CreateShipment(ctx::Background(), client.pharmacy, "NO-SUCH-ORDER",
                                       R"({"carrier":"dhl"})");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(platform.RequestsTo(std::string(shoptest::kPrefix) + "/orders/NO-SUCH-ORDER/shipments")
                .size(),
            1u);

  // The pool stays in the record and the mode alone changes, so the refusal comes from the mode
  // and not from a part that is absent.
  record.shop_mode = shop::Mode::kSimulated;
  auto refused = OpenCarrier(record, "partner-api", false, clock::Now, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with(
      "KALVENTO_CARRIER=partner-api needs the live shop, and KALVENTO_SHOP_MODE says simulated"))
      << refused.error().Message();
}

// The labels leave by the record's partner way out: here one whose resolver
// tells which host it was asked for and refuses it.
TEST(LabelFetcherOfTest, FetchesTheLabelsTheWayThePartnerTrafficLeaves) {
  // The resolver's closure holds its own share of this list, so the list lives as long as the
  // transport that may call it.
  auto asked = std::make_shared<std::vector<std::string>>();
  auto way_out = std::make_shared<const transport::Transport>(transport::Transport::New(
      [asked](const ctx::Context&,
              std::string_view host) -> errs::Result<std::vector<netaddr::Addr>> {
        asked->emplace_back(host);
        return errs::Fail(errs::New("test: no such stand-in"));
      }));
  Integrations record;
  record.traffic = partner::NewVododediTraffic(
      std::make_shared<integrations::telemedicine::pacing::SystemClock>(), way_out);
  auto label =
      LabelFetcherOf(record)->FetchLabel(ctx::Background(), "https://labels.example.test/A-1.pdf");
  ASSERT_FALSE(label);
  EXPECT_NE(label.error().Message().find("test: no such stand-in"), std::string::npos)
      << label.error().Message();
  EXPECT_EQ(*asked, std::vector<std::string>{"labels.example.test"});
}

}  // namespace
}  // namespace kalvento::app::connections
