// The production floor of the demonstration runtime: the filling bench's
// scan reads the demonstration's orders through the shop pool and the
// order workflow, a weighing is filed in the protocol journal and listed,
// and the batch runs' product and operator lists answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/wiring/handler_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/platform/jsonx/value.h"
#include "internal/services/setup/config.h"

namespace kalvento::app::wiring {
namespace {

struct FloorAnswer {
  int status = 0;
  std::string body;
};

class ApiWeighingWiringTest : public testing::HandlerSessionTest {
 protected:
  void SetUp() override {
    HandlerSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto built = NewHandler(Options{.config = RuntimeConfig(/*demo=*/true)});
    ASSERT_TRUE(built) << built.error().Message();
    built_ = std::move(*built);
    ASSERT_EQ(Do("POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})").status, 201);
    const FloorAnswer login =
        Do("POST", "/api/v1/auth/login",
           R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})");
    ASSERT_EQ(login.status, 200) << login.body;
  }
  void TearDown() override {
    if (built_.runtime != nullptr) {
      EXPECT_TRUE(built_.runtime->Close());
    }
    HandlerSessionTest::TearDown();
  }

  FloorAnswer Do(std::string method, std::string_view target, std::string body = "") {
    const std::string answer =
        HandlerSessionTest::Do(built_.handler, std::move(method), target, std::move(body));
    return {std::stoi(answer.substr(0, 3)), answer.substr(4)};
  }

  static std::optional<jsonx::Value> Parsed(const FloorAnswer& a) {
    auto v = jsonx::Parse(a.body);
    if (!v) return std::nullopt;
    return *std::move(v);
  }

  // The filling scan of every order of the office inbox, by order number.
  std::vector<std::pair<std::string, FloorAnswer>> ScanInbox() {
    std::vector<std::pair<std::string, FloorAnswer>> scans;
    const FloorAnswer list = Do("GET", "/api/v1/orders?maxAgeDays=14");
    EXPECT_EQ(list.status, 200) << list.body;
    std::optional<jsonx::Value> parsed = Parsed(list);
    const jsonx::Value* orders = parsed ? parsed->Find("orders") : nullptr;
    if (orders == nullptr) {
      ADD_FAILURE() << list.body.substr(0, 400);
      return scans;
    }
    for (const jsonx::Value& o : orders->array()) {
      const std::string number = o.Find("orderNumber")->text();
      scans.emplace_back(
          number, Do("POST", "/api/v1/scan", R"({"qr":")" + number + R"(","room":"filling"})"));
    }
    return scans;
  }

  Built built_;
};

TEST_F(ApiWeighingWiringTest, TheFillingBenchReadsTheDemonstrationOrdersThroughTheWorkflow) {
  const auto scans = ScanInbox();
  ASSERT_FALSE(HasFailure());
  std::string fillable;
  std::string refused;
  for (const auto& [number, scan] : scans) {
    if (scan.status == 200 && fillable.empty()) fillable = number;
    if (scan.status == 412 && refused.empty()) refused = scan.body;
    // No order of the demonstration finds the bench unwired.
    EXPECT_NE(scan.status, 503) << number << " " << scan.body;
  }
  ASSERT_FALSE(fillable.empty()) << "no demonstration order can be filled";
  const FloorAnswer scan =
      Do("POST", "/api/v1/scan", R"({"qr":")" + fillable + R"(","room":"filling"})");
  std::optional<jsonx::Value> parsed = Parsed(scan);
  ASSERT_TRUE(parsed) << scan.body;
  EXPECT_EQ(parsed->Find("orderNumber")->text(), fillable);
  EXPECT_FALSE(parsed->Find("items")->array().empty()) << scan.body;
  // An order the workflow does not fill is refused by the workflow, not by
  // a missing intake approval: a demonstration keeps none.
  ASSERT_FALSE(refused.empty()) << "every demonstration order is fillable";
  EXPECT_NE(refused.find(R"("reason":"filling_status_)"), std::string::npos) << refused;

  // A demonstration weighs in rehearsal: the weighing is answered as
  // simulated and nothing is filed among the protocols.
  const FloorAnswer weighed =
      Do("POST", "/api/v1/scan/weight",
         R"({"orderNumber":")" + fillable +
             R"(","operator":"Anna Apo","confirmedAgeMs":1000,"source":"manual","value":10.05,)"
             R"("stability":"stable"})");
  EXPECT_EQ(weighed.status, 200) << weighed.body;
  std::optional<jsonx::Value> answer = Parsed(weighed);
  ASSERT_TRUE(answer) << weighed.body;
  EXPECT_FALSE(answer->Find("recorded")->bool_value()) << weighed.body;
  EXPECT_TRUE(answer->Find("simulated")->bool_value()) << weighed.body;
  const FloorAnswer protocols = Do("GET", "/api/v1/protocols");
  ASSERT_EQ(protocols.status, 200) << protocols.body;
  EXPECT_EQ(protocols.body.find(R"("orderNumber":")" + fillable + R"(")"), std::string::npos)
      << protocols.body.substr(0, 400);
}

// Both steps of a protocol's qualified release reach the weighing service;
// a demonstration refuses them as rehearsal, as it files no protocol.
TEST_F(ApiWeighingWiringTest, TheQualifiedProtocolReleaseIsRefusedAsRehearsal) {
  for (const std::string step : {"prepare", "finish"}) {
    SCOPED_TRACE(step);
    const FloorAnswer answer = Do("POST", "/api/v1/protocols/A-1001/qes/" + step, "{}");
    EXPECT_NE(answer.body.find(R"("code":"weighing.rehearsal")"), std::string::npos)
        << answer.status << " " << answer.body;
  }
}

// The batch runs' pickers of the same runtime.
class ApiBatchWiringTest : public ApiWeighingWiringTest {};

TEST_F(ApiBatchWiringTest, TheDemonstrationOffersProductsAndOperators) {
  const FloorAnswer products = Do("GET", "/api/v1/batch-production/products");
  ASSERT_EQ(products.status, 200) << products.body;
  std::optional<jsonx::Value> parsed = Parsed(products);
  ASSERT_TRUE(parsed && parsed->Find("products") != nullptr) << products.body;
  EXPECT_FALSE(parsed->Find("products")->array().empty()) << products.body;
  const FloorAnswer operators = Do("GET", "/api/v1/batch-production/operators");
  EXPECT_EQ(operators.status, 200) << operators.body;
}

}  // namespace
}  // namespace kalvento::app::wiring
