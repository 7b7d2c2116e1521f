// The demonstration as scripts/run starts it, served on a real listener:
// the shelf, the catalogue, the shipping room, the office inbox, the data
// freshness, the order search and the reports answer from the simulated shop
// through the composition root's wiring, and a server refuses what belongs to a
// workstation with the fault of its route.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/wiring/served_runtime_test_support.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::app::wiring {
namespace {

using namespace std::chrono_literals;

struct Case {
  std::string_view name;
  std::string_view path;
  int status;
  std::vector<std::string_view> holds;
};

class ApiStockDemonstrationTest : public testing::ServedRuntimeTest {
 protected:
  void ExpectAnswers(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const httpx::servertest::Answer a = Ask("GET", c.path);
      EXPECT_EQ(a.status, c.status) << a.body;
      for (std::string_view part : c.holds) {
        EXPECT_NE(a.body.find(part), std::string::npos) << part << " in " << a.body;
      }
    }
  }
};

TEST_F(ApiStockDemonstrationTest, TheShelfAndTheCatalogueAnswerFromTheSimulatedShop) {
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig(/*demo=*/true)}));
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  ExpectAnswers({
      {"the catalogue",
       "/api/v1/inventory/products?page=1&size=10",
       200,
       {R"({"items":[{"id":"demo-product-flower",)"}},
      // The simulated shop proves its whole reservation set at once: the 84
      // orders that reserve stock are all counted against the shelf, the
      // lot expiring soonest first.
      {"a product's stock",
       "/api/v1/inventory/products/stock?id=demo-product-flower&kind=flower",
       200,
       {R"("rows":[{"charge":"DEMO-AUR-002-[TEST]",)", R"("expiryState":"soon")",
        R"("summary":{"onHandGrams":240,"reservedGrams":87.5,"availableGrams":152.5,)"}},
      {"the expiry fact", "/api/v1/info", 200, {R"("inventoryExpiryAvailable":true)"}},
      // A print profile belongs to a workstation, and a server is none.
      {"the print profile",
       "/api/v1/workstation/print-profile",
       503,
       {R"("code":"internal.unavailable")"}},
  });
}

using ApiRoomsDemonstrationTest = ApiStockDemonstrationTest;

TEST_F(ApiRoomsDemonstrationTest, TheShippingRoomQueuesTheSimulatedShopsManufacturedOrders) {
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig(/*demo=*/true)}));
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  ExpectAnswers(
      {{"the shipping room",
        "/api/v1/rooms/shipping/orders",
        200,
        {R"({"room":"shipping","orders":[)", R"("orderNumber":"DEMO-ORDER-008-[TEST]")"}}});
}

// The office inbox holds the manufactured orders that go out by carrier and
// names the shipping room as where each goes next, so the office can ship
// them from the inbox.
TEST_F(ApiRoomsDemonstrationTest, TheOfficeInboxSendsManufacturedShopOrdersToTheShippingRoom) {
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig(/*demo=*/true)}));
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  struct Seen {
    std::vector<std::string> shipping;  // order numbers bound for the shipping room
    int manufactured = 0;
  };
  const auto read = [this](std::string_view path) {
    Seen seen;
    const httpx::servertest::Answer a = Ask("GET", path);
    EXPECT_EQ(a.status, 200) << a.body;
    auto parsed = jsonx::Parse(a.body);
    const jsonx::Value* orders = parsed ? parsed->Find("orders") : nullptr;
    EXPECT_TRUE(orders && orders->is_array()) << a.body;
    if (!orders || !orders->is_array()) return seen;
    for (const jsonx::Value& row : orders->array()) {
      const jsonx::Value* status = row.Find("reservationStatus");
      const jsonx::Value* room = row.Find("fulfillmentRoom");
      if (status && status->text() == "manufactured") ++seen.manufactured;
      if (room && room->text() == "shipping")
        seen.shipping.push_back(row.Find("orderNumber")->text());
    }
    return seen;
  };
  const Seen all = read("/api/v1/orders");
  // Eight manufactured orders: six go by carrier, two are picked up.
  EXPECT_EQ(all.manufactured, 8);
  const std::vector<std::string> by_carrier = {"DEMO-ORDER-008-[TEST]", "DEMO-ORDER-017-[TEST]",
                                               "DEMO-ORDER-031-[TEST]", "DEMO-ORDER-059-[TEST]",
                                               "DEMO-ORDER-073-[TEST]", "DEMO-ORDER-101-[TEST]"};
  EXPECT_EQ(all.shipping, by_carrier);
  const Seen filtered = read("/api/v1/orders?fulfillment=shipping");
  EXPECT_EQ(filtered.shipping, by_carrier);
  EXPECT_EQ(filtered.manufactured, 6);
}

// The order search runs over the shop's cached orders in a task of the
// runtime and reports into the search jobs.
TEST_F(ApiRoomsDemonstrationTest, AnOrderSearchFindsTheSimulatedShopsOlderOrders) {
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig(/*demo=*/true)}));
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  const httpx::servertest::Answer started =
      Ask("POST", "/api/v1/orders/search", R"({"minAgeDays":30,"query":"Patient F"})");
  ASSERT_EQ(started.status, 202) << started.body;
  auto parsed = jsonx::Parse(started.body);
  ASSERT_TRUE(parsed && parsed->Find("jobId")) << started.body;
  const std::string path = "/api/v1/orders/search/" + parsed->Find("jobId")->text();
  httpx::servertest::Answer poll;
  const auto until = std::chrono::steady_clock::now() + 60s;
  do {
    poll = Ask("GET", path);
    ASSERT_EQ(poll.status, 200) << poll.body;
    if (poll.body.find(R"("state":"running")") == std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_NE(poll.body.find(R"("state":"done")"), std::string::npos) << poll.body;
  EXPECT_NE(poll.body.find(R"("orderNumber":"DEMO-ORDER-007-[TEST]")"), std::string::npos)
      << poll.body;
}

using ApiAnalyticsDemonstrationTest = ApiStockDemonstrationTest;

// A demonstration set up on a fresh server reaches the simulated shop
// through its set-up record, which counts as the partner API; started as a
// demonstration (the same database on the next start) the shop is the
// simulated start-up shop. Either way the reports name the demonstration
// and the freshness answers over its parts.
TEST_F(ApiAnalyticsDemonstrationTest, FreshnessAndReportsNameTheDemonstrationHoweverItStarted) {
  for (const bool requested : {false, true}) {
    SCOPED_TRACE(requested ? "started with KALVENTO_DEMO" : "set up as a demonstration");
    ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig(requested)}));
    if (requested) {
      ASSERT_NO_FATAL_FAILURE(SignIn());
    } else {
      ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
    }
    ExpectAnswers({
        {"the shop",
         "/api/v1/info",
         200,
         {requested ? R"("source":"demo")" : R"("source":"partner-api")"}},
        {"the freshness",
         "/api/v1/data-freshness",
         200,
         {R"("source":"demo","parts":[{"name":"orders",)"}},
        {"the report", "/api/v1/analytics", 200, {R"("mode":"demo")", R"("orders":)"}},
    });
    client_.reset();
    server_.reset();
    ASSERT_TRUE(built_->runtime->Close());
    built_.reset();
  }
}

}  // namespace
}  // namespace kalvento::app::wiring
