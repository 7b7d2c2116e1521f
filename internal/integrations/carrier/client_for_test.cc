/*
 * Checks which connection a name opens, and which request faults are reported and in what order.
 * The stubs only satisfy the constructors, since no test here creates a label. Expected errors are
 * compared by their full text, so rewording a message in the checks or the clients means changing
 * it here too. The last part of the request test stacks several faults in one request to pin down
 * which is reported first.
 */
#include "internal/integrations/carrier/client_for.h"

#include <gtest/gtest.h>

#include "internal/integrations/carrier/carrier_test_support.h"
#include "internal/integrations/carrier/checks.h"

namespace kalvento::integrations::carrier {
namespace {

// Its presence satisfies the null check in Open. The partner connection is opened here but not
// used.
class NoEndpoint final : public ShipmentEndpoint {
 public:
  errs::Result<ShipmentAnswer> CreateShipment(const ctx::Context&, const tenant::ID&,
                                              std::string_view, std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
};

class NoDHL final : public Endpoint {
 public:
  Answer Post(const ctx::Context&, const tenant::ID&, std::string_view, std::string_view) override {
    return {};
  }
};

class NoLabels final : public domain::shipping::LabelFetcher {
 public:
  errs::Result<std::string> FetchLabel(const ctx::Context&, std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
};

TEST(CarrierClientFor, Names) {
  auto endpoint = std::make_shared<NoEndpoint>();
  // The endpoint passed is the partner one, while the DHL endpoint and the label fetcher stay
  // null. The clock is a parameter so that a case can take it away.
  auto pick = [&](std::string_view name, clock::NowFunc now = fixtures::FixedClock()) {
    return ClientFor(name, nullptr, endpoint, false, nullptr, std::move(now), clock::UTC(),
                     nullptr);
  };
  // Blank input must succeed with neither client nor kind, which is different from the error for
  // an unknown name.
  auto none = pick("  ");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->client, nullptr);
  EXPECT_EQ(none->kind, std::nullopt);
  // Each connection comes with the kind it was opened as.
  auto simulated = pick("Simulated");
  ASSERT_TRUE(simulated);
  EXPECT_TRUE(dynamic_cast<Simulator*>(simulated->client.get()));
  EXPECT_EQ(simulated->kind, Kind::kSimulated);
  auto partner = pick("partner-API");
  ASSERT_TRUE(partner);
  EXPECT_TRUE(dynamic_cast<PartnerShipments*>(partner->client.get()));
  EXPECT_EQ(partner->kind, Kind::kPartnerAPI);
  // The endpoint is present here, so the check gets as far as the clock.
  EXPECT_EQ(pick("partner-api", nullptr).error().Message(),
            "carrier: the partner shipment client needs a clock");
  // Calls ClientFor directly because pick supplies a shipment endpoint.
  EXPECT_EQ(ClientFor("partner-api", nullptr, nullptr, false, nullptr, fixtures::FixedClock(),
                      clock::UTC(), nullptr)
                .error()
                .Message(),
            "carrier: the partner shipment client needs the shop's shipment endpoint");
  // " DHL " picks the DHL connection, which needs the dashboard's endpoint.
  EXPECT_EQ(pick(" DHL ").error().Message(),
            "carrier: the DHL client needs the shop's write endpoint");
  // With endpoint, label fetcher, clock and zone all present, NewDHL succeeds. The shipment
  // endpoint can be null because the DHL branch does not look at it.
  auto dhl = ClientFor(" DHL ", std::make_shared<NoDHL>(), nullptr, false,
                       std::make_shared<NoLabels>(), fixtures::FixedClock(), clock::UTC(), nullptr);
  ASSERT_TRUE(dhl) << dhl.error().Message();
  EXPECT_TRUE(dynamic_cast<DHL*>(dhl->client.get()));
  EXPECT_EQ(dhl->kind, Kind::kDHL);
  EXPECT_EQ(pick(" ups").error().Message(),
            "carrier: unknown carrier connection \" ups\"; use \"simulated\", \"dhl\" or "
            "\"partner-api\", or leave it unset");
  // Zero is not an enumerator, so the table has no name for it.
  EXPECT_EQ(String(static_cast<Kind>(0)), "");
}

TEST(CarrierChecks, Requests) {
  using domain::shipping::ServiceLevel;
  const ctx::Context c = ctx::Background();
  const tenant::ID t = tenant::MustParse("nord");
  // The two expected texts differ only where CheckRequest adds its recipient rule. In the other
  // rows both functions must agree.
  struct Case {
    const char* name;
    ServiceLevel level;
    std::int64_t weight;
    bool recipient;
    std::string classify;  // error text, or "express"/"standard"
    std::string check;
  };
  const std::string no_service = "carrier: nobody decided which service to buy";
  const std::string weight = "carrier: the parcel weight is not one a carrier prices";
  // The weights sit on both edges: 1 and 70000 pass, 0 and 70001 are refused. The last row has a
  // bad level and a bad weight together, and must report the level.
  const Case cases[] = {
      {"express without recipient", ServiceLevel::kExpress, 70000, false, "express",
       "carrier: an express shipment needs the recipient's address"},
      {"standard without recipient", ServiceLevel::kStandard, 1, false, "standard", "standard"},
      {"too heavy", ServiceLevel::kExpress, 70001, true, weight, weight},
      {"weightless", ServiceLevel::kStandard, 0, true, weight, weight},
      {"no level", ServiceLevel::kFromOrder, 0, true, no_service, no_service},
  };
  // Tests the result first and the bool second, since a plain standard request holds false without
  // being an error.
  auto text = [](const errs::Result<bool>& r) {
    return r ? std::string(*r ? "express" : "standard") : r.error().Message();
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = fixtures::StandardRequest("A-1", k.recipient);
    r.level = k.level;
    r.weight_grams = k.weight;
    EXPECT_EQ(text(ClassifyRequest(c, t, r)), k.classify);
    EXPECT_EQ(text(CheckRequest(c, t, r)), k.check);
  }
  auto blank = fixtures::StandardRequest(" ");
  EXPECT_EQ(text(ClassifyRequest(c, t, blank)), "carrier: the request names no order");
  // The order is blank too, so this shows that the tenant is checked before the order.
  EXPECT_TRUE(
      errs::Is(ClassifyRequest(c, tenant::ID(), blank).error(), tenant::kErrInvalidIdentifier));
  auto [ended, cancel] = ctx::WithCancel(c);
  cancel();
  // Context, tenant and order are all bad here, and the ended context must win.
  EXPECT_TRUE(errs::Is(ClassifyRequest(ended, tenant::ID(), blank).error(), ctx::kCanceled));
}

}  // namespace
}  // namespace kalvento::integrations::carrier
