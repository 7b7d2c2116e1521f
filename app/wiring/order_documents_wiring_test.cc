// The order routes' documents come from the dashboard where the shop is
// served over it; without the dashboard the routes say they have none.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/connections/interim.h"
#include "app/wiring/domain_wiring.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/integrations/shop/interim_test_support.h"

namespace kalvento::app::wiring {
namespace {

namespace conn = app::connections;
namespace fixtures = httpapi::fixtures;

class ApiOrdersDocumentsWiringTest : public integrations::shop::interimtest::InterimTest {
 protected:
  fixtures::Served Get(const conn::Integrations& record, std::string_view target) {
    fixtures::Fixture f;
    f.options.core_routes_only = false;
    f.options.orders.documents = OrderDocumentsOf(record);
    const std::unique_ptr<httpapi::API> api = f.Build();
    if (api == nullptr) return {};
    return fixtures::Serve(
        *api, fixtures::MakeRequest(
                  "GET", target,
                  {{"Cookie", "kalvento_session=" + f.Token(authz::Role::kAdmin, owner_)}}));
  }
};

TEST_F(ApiOrdersDocumentsWiringTest, ThePrescriptionRoutesAnswerTheDashboardsBytes) {
  integrations::shop::Order order =
      integrations::shop::interimtest::Row("A-100", "confirmed", clock_.Now());
  order.prescription_doc_id = "rx-7";
  OpenDashboard({order});
  conn::Integrations record;
  record.interim = std::make_shared<integrations::dashboardshop::TransportInterim>(interim_);

  const fixtures::Served by_order = Get(record, "/api/v1/orders/prescription?orderNumber=A-100");
  ASSERT_EQ(by_order.status, 200) << by_order.body;
  EXPECT_EQ(by_order.header.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(by_order.body, "%PDF-1.4\n% document rx-7\n");
  const fixtures::Served by_key = Get(record, "/api/v1/prescriptions/document?prescriptionId=rx-7");
  ASSERT_EQ(by_key.status, 200) << by_key.body;
  EXPECT_EQ(by_key.body, by_order.body);

  // Without the dashboard the routes answer as before: no document source.
  const fixtures::Served none =
      Get(conn::Integrations{}, "/api/v1/orders/prescription?orderNumber=A-100");
  EXPECT_EQ(none.status, 501) << none.body;
  EXPECT_NE(none.body.find("document.endpoint_missing"), std::string::npos) << none.body;
}

}  // namespace
}  // namespace kalvento::app::wiring
