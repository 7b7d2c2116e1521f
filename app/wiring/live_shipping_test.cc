// A shipment on a pharmacy's own installation, asked over a real listener
// against the stand-ins, step by step as the shipping room runs it: the label
// is bought from the shop's partner API and stored with its document, the
// label and every paper of the room print, and the dispatch status reaches
// the shop.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/wiring/live_rig_test_support.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::app::wiring {
namespace {

// A manufactured, paid shipping order of the shop stand-in's fixed state,
// with its prescription filed.
constexpr std::string_view kManufactured = "DEMO-ORDER-008-[TEST]";
constexpr std::string_view kEscaped = "DEMO-ORDER-008-%5BTEST%5D";

class LiveShippingTest : public testing::LiveRuntimeTest {
 protected:
  void SetUp() override {
    LiveRuntimeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The carrier as the stand-ins' settings name it.
    ASSERT_NO_FATAL_FAILURE(
        StartLive([](config::Config& c) { c.integrations.carrier = "partner-api"; }));
    const httpx::servertest::Answer refreshed = Ask("POST", "/api/v1/data-freshness/refresh");
    ASSERT_EQ(refreshed.status, 204) << refreshed.body;
  }

  std::string ShopStatus(std::string_view number) {
    auto order = stand_ins_.platform().simulator().Order(
        ctx::Background(), tenant::MustParse(apptest::kLivePharmacy), number);
    return order ? std::string(order->status) : order.error().Message();
  }

  // A member of an answer's JSON object, as its text ("" when absent).
  static std::string Member(std::string_view body, std::string_view name) {
    auto parsed = jsonx::Parse(body);
    if (!parsed) return "";
    const jsonx::Value* v = parsed->Find(name);
    if (v == nullptr) return "";
    if (v->is_string()) return std::string(v->text());
    auto text = jsonx::Encode(*v);
    return text ? *text : "";
  }
};

TEST_F(LiveShippingTest, AShipmentGoesOutWithEveryDocumentAndIsReportedDispatched) {
  const std::string order(kManufactured);
  const httpx::servertest::Answer label =
      Ask("POST", "/api/v1/shipping/labels", R"({"orderNumber":")" + order + R"("})");
  ASSERT_EQ(label.status, 200) << label.body;
  // Bought from the shop, not simulated, and stored with its document.
  EXPECT_EQ(Member(label.body, "simulated"), "false") << label.body;
  EXPECT_EQ(Member(label.body, "hasLabel"), "true") << label.body;
  EXPECT_EQ(Member(label.body, "recoverable"), "") << label.body;
  EXPECT_FALSE(Member(label.body, "tracking").empty()) << label.body;
  const httpx::servertest::Answer stored =
      Ask("GET", "/api/v1/shipping/labels/" + std::string(kEscaped));
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_TRUE(stored.body.starts_with("%PDF-"));

  // The shop's own documents of the order: its invoice and the prescription
  // filed with the dashboard.
  const httpx::servertest::Answer invoice =
      Ask("GET", "/api/v1/orders/invoice?orderNumber=" + std::string(kEscaped));
  ASSERT_EQ(invoice.status, 200) << invoice.body;
  EXPECT_TRUE(invoice.body.starts_with("%PDF-"));

  // Each paper of the shipping room, in the order the room prints them.
  for (const char* doctype : {"shipping-label", "invoice", "order-confirmation", "prescription"}) {
    SCOPED_TRACE(doctype);
    const httpx::servertest::Answer printed =
        Ask("POST", "/api/v1/print/documents?print=1",
            std::string(R"({"doctype":")") + doctype + R"(","orderNumber":")" + order +
                R"(","stationId":"tresen-1"})");
    ASSERT_EQ(printed.status, 200) << printed.body;
    EXPECT_EQ(Member(printed.body, "printed"), "true") << printed.body;
    EXPECT_EQ(Member(printed.body, "simulated"), "false") << printed.body;
  }

  const httpx::servertest::Answer dispatched =
      Ask("POST", "/api/v1/orders/status",
          R"({"room":"shipping","orderNumber":")" + order + R"(","status":"delivered"})");
  ASSERT_EQ(dispatched.status, 200) << dispatched.body;
  EXPECT_EQ(Member(dispatched.body, "updated"), "true") << dispatched.body;
  EXPECT_EQ(ShopStatus(kManufactured), "delivered");
  // The same label again is the one bought: the shop sold one shipment.
  const httpx::servertest::Answer again =
      Ask("POST", "/api/v1/shipping/labels", R"({"orderNumber":")" + order + R"("})");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(Member(again.body, "reused"), "true") << again.body;
  EXPECT_EQ(Member(again.body, "tracking"), Member(label.body, "tracking"));
}

}  // namespace
}  // namespace kalvento::app::wiring
