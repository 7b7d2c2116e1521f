// A working day at the demonstration's screens, on a real listener over the
// composition root: an order's prescription opens as the demonstration's
// sample sheet, a status change says it was only simulated, the simulated
// balance runs and its pan is loaded, an order without a label yet says so,
// and a Defektur run names its maker.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/wiring/served_runtime_test_support.h"

namespace kalvento::app::wiring {
namespace {

constexpr std::string_view kOrder = "DEMO-ORDER-002-%5BTEST%5D";

class DemonstrationDayTest : public testing::ServedRuntimeTest {
 protected:
  void SetUp() override {
    testing::ServedRuntimeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(Serve({.config = DemonstrationConfig()}));
    ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  }

  void ExpectIn(const httpx::servertest::Answer& a, std::string_view part) {
    EXPECT_NE(a.body.find(part), std::string::npos) << part << " in " << a.body;
  }
};

TEST_F(DemonstrationDayTest, AnOrdersPrescriptionOpensAsTheSampleSheet) {
  const httpx::servertest::Answer details =
      Ask("GET", "/api/v1/orders/details?orderNumber=" + std::string(kOrder));
  ASSERT_EQ(details.status, 200) << details.body;
  ExpectIn(details, R"("prescriptionAvailable":true)");
  const httpx::servertest::Answer sheet =
      Ask("GET", "/api/v1/orders/prescription?orderNumber=" + std::string(kOrder));
  ASSERT_EQ(sheet.status, 200) << sheet.body.substr(0, 300);
  EXPECT_EQ(sheet.Field("content-type").value_or(""), "application/pdf");
  ExpectIn(sheet, "MUSTER / DEMO - kein echtes Rezept");
  ExpectIn(sheet, "DEMO-ORDER-002-[TEST]");
}

// The held details answer with the demonstration's sheet too, and are kept
// under their stamps: the kept answer is tagged, the same tag each time.
TEST_F(DemonstrationDayTest, TheHeldDetailsOfADemonstrationAreKept) {
  const std::string target = "/api/v1/orders/details?local=1&orderNumber=" + std::string(kOrder);
  const httpx::servertest::Answer held = Ask("GET", target);
  ASSERT_EQ(held.status, 200) << held.body;
  ExpectIn(held, R"("prescriptionAvailable":true)");
  const std::string tag = held.Field("etag").value_or("");
  ASSERT_FALSE(tag.empty()) << "the held details were not kept";
  const httpx::servertest::Answer again = Ask("GET", target);
  EXPECT_EQ(again.Field("etag").value_or(""), tag);
  EXPECT_EQ(again.body, held.body);
}

TEST_F(DemonstrationDayTest, AStatusChangeSaysItWasOnlySimulated) {
  const httpx::servertest::Answer changed =
      Ask("POST", "/api/v1/orders/status",
          R"({"room":"office","orderNumber":"DEMO-ORDER-002-[TEST]","status":"inprocess"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  ExpectIn(changed, R"("updated":true,"changed":false,"status":"inprocess","simulated":true)");
  const httpx::servertest::Answer read =
      Ask("GET", "/api/v1/orders/details?orderNumber=" + std::string(kOrder));
  ExpectIn(read, R"("reservationStatus":"confirmed")");
}

TEST_F(DemonstrationDayTest, TheSimulatedBalanceRunsAndItsPanIsLoaded) {
  ExpectIn(Ask("GET", "/api/v1/devices"), R"("scaleRunning":true)");
  ExpectIn(Ask("POST", "/api/v1/scale/place", R"({"grams":10.05})"),
           R"({"ok":true,"simulated":true})");
  ExpectIn(Ask("GET", "/api/v1/scale/weight?wait=15000"),
           R"("ok":true,"connected":true,"simulated":true,"grams":10.05,)");
}

TEST_F(DemonstrationDayTest, AnOrderWithoutALabelYetSaysSo) {
  const httpx::servertest::Answer receipt =
      Ask("GET", "/api/v1/shipping/labels/" + std::string(kOrder) + "?metadata=1");
  EXPECT_EQ(receipt.status, 200) << receipt.body;
  ExpectIn(receipt, R"("orderNumber":"DEMO-ORDER-002-[TEST]",)");
  ExpectIn(receipt, R"("hasLabel":false)");
}

TEST_F(DemonstrationDayTest, ADefekturRunNamesItsMaker) {
  const std::string run =
      R"({"productName":"Demo Blüte 22/1 [TEST]","productKind":"flower","sourceBatch":"E2E-1",)"
      R"("fillWeightMg":5000,"packageCount":1)";
  const httpx::servertest::Answer nameless = Ask("POST", "/api/v1/batch-production", run + "}");
  EXPECT_EQ(nameless.status, 422) << nameless.body;
  ExpectIn(nameless, R"({"field":"operator","code":"validation.required"})");
  const httpx::servertest::Answer named =
      Ask("POST", "/api/v1/batch-production", run + R"(,"operator":"Demo-Benutzer"})");
  EXPECT_EQ(named.status, 201) << named.body;
}

}  // namespace
}  // namespace kalvento::app::wiring
