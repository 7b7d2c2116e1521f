#include "app/connections/carrier_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::connections {
namespace {

namespace shoptest = shop::shoptest;

// A postage endpoint that records what reaches it.
class RecordingEndpoint final : public carrier::ShipmentEndpoint {
 public:
  errs::Result<carrier::ShipmentAnswer> CreateShipment(const ctx::Context&,
                                                       const tenant::ID& pharmacy,
                                                       std::string_view order,
                                                       std::string_view body) override {
    calls.push_back(pharmacy.String() + " " + std::string(order) + " " + std::string(body));
    return carrier::ShipmentAnswer{.status = 201, .body = R"({"ok":true})"};
  }
  std::vector<std::string> calls;
};

CarrierOpening Opening(std::string kind, shop::Mode mode, ShipmentBinding pool) {
  return CarrierOpening{.kind = std::move(kind),
                        .shop_mode = mode,
                        .pool = std::move(pool),
                        .now = clock::Now,
                        .location = nullptr};
}

ShipmentBinding Binding(std::shared_ptr<carrier::ShipmentEndpoint> endpoint) {
  return [endpoint](const ctx::Context&, const tenant::ID&) { return endpoint; };
}

TEST(OpenCarrierTest, TheKindNamesTheCarrierAndTheLiveShopSellsThePostage) {
  auto unset = OpenCarrierClient(Opening("  ", shop::Mode::kSimulated, nullptr));
  ASSERT_TRUE(unset) << unset.error().Message();
  ASSERT_NE(unset->client, nullptr);
  EXPECT_EQ(unset->kind, carrier::Kind::kSimulated);

  auto endpoint = std::make_shared<RecordingEndpoint>();
  auto live = OpenCarrierClient(Opening("partner-api", shop::Mode::kPartnerAPI, Binding(endpoint)));
  ASSERT_TRUE(live) << live.error().Message();
  EXPECT_EQ(live->kind, carrier::Kind::kPartnerAPI);
}

TEST(OpenCarrierTest, RefusalsStopTheStartUpWithTheirMessages) {
  struct Case {
    const char* name;
    CarrierOpening in;
    std::string want;
  };
  auto endpoint = std::make_shared<RecordingEndpoint>();
  const std::vector<Case> cases = {
      {"postage from a simulated shop",
       Opening("partner-api", shop::Mode::kSimulated, Binding(endpoint)),
       "KALVENTO_CARRIER=partner-api needs the live shop, and KALVENTO_SHOP_MODE says simulated, "
       "which sells no postage: carrier: the partner shipment client needs the shop's shipment "
       "endpoint"},
      {"postage without a shop pool", Opening("partner-api", shop::Mode::kPartnerAPI, nullptr),
       "KALVENTO_CARRIER: carrier: the partner shipment client needs the shop's shipment endpoint"},
      {"dhl without a write endpoint", Opening("dhl", shop::Mode::kPartnerAPI, Binding(endpoint)),
       "KALVENTO_CARRIER: carrier: the DHL client needs the shop's write endpoint"},
      {"unknown", Opening("post", shop::Mode::kOff, nullptr),
       "KALVENTO_CARRIER: carrier: unknown carrier connection \"post\"; use \"simulated\", "
       "\"dhl\" or \"partner-api\", or leave it unset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenCarrierClient(c.in);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().Message(), c.want);
  }
}

TEST(ShopShipmentsTest, PassesThroughTheBoundShopOrSaysNothingWasSent) {
  const ctx::Context c = ctx::Background();
  const tenant::ID nord = tenant::MustParse("apotheke-nord");
  auto endpoint = std::make_shared<RecordingEndpoint>();
  ShopShipments live(Binding(endpoint));
  auto answer = live.CreateShipment(c, nord, "1042", R"({"weight":1})");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(endpoint->calls, std::vector<std::string>{R"(apotheke-nord 1042 {"weight":1})"});

  ShopShipments unbound(
      [](const ctx::Context&,
         const tenant::ID& pharmacy) -> errs::Result<std::shared_ptr<carrier::ShipmentEndpoint>> {
        return errs::Fail(
            errs::Errorf("app: this installation has no shop for pharmacy %s", pharmacy.String()));
      });
  auto failed = unbound.CreateShipment(c, nord, "1042", "{}");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(carrier::NotSent(failed.error()));
  EXPECT_EQ(failed.error().Message(),
            "app: this installation has no shop for pharmacy apotheke-nord");

  ShopShipments without(Binding(nullptr));
  auto unsupported = without.CreateShipment(c, nord, "1042", "{}");
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(carrier::NotSent(unsupported.error()));
  EXPECT_TRUE(apperr::HasCode(unsupported.error(), "partner.shipment_unsupported"));
}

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
  auto pool = shoppool::ShopPool::New(
      {.config = config,
       .now = client.now,
       .scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'p')).value()});
  ASSERT_TRUE(pool) << pool.error().Message();

  Integrations record;
  record.shop_mode = shop::Mode::kPartnerAPI;
  record.shop_pool = *pool;
  auto opened = OpenCarrier(record, "partner-api", false, clock::Now, nullptr);
  ASSERT_TRUE(opened) << opened.error().Message();
  ASSERT_NE(record.carrier, nullptr);
  EXPECT_EQ(record.carrier_kind, carrier::Kind::kPartnerAPI);

  ShopShipments postage(PoolPostage(*pool));
  auto answer = postage.CreateShipment(ctx::Background(), client.pharmacy, "NO-SUCH-ORDER",
                                       R"({"carrier":"dhl"})");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(platform.RequestsTo(std::string(shoptest::kPrefix) + "/orders/NO-SUCH-ORDER/shipments")
                .size(),
            1u);

  record.shop_mode = shop::Mode::kSimulated;
  auto refused = OpenCarrier(record, "partner-api", false, clock::Now, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with(
      "KALVENTO_CARRIER=partner-api needs the live shop, and KALVENTO_SHOP_MODE says simulated"))
      << refused.error().Message();
}

}  // namespace
}  // namespace kalvento::app::connections
