// The analytics of a pharmacy's own installation follow the shop: an order
// handed over at pickup after its day's figures were read counts as
// fulfilled in that day's figures once the orders are refreshed and the day
// is filled again.

#include <gtest/gtest.h>

#include <string>

#include "app/wiring/resilience_test_support.h"
#include "date/tz.h"
#include "internal/domain/analytics/days.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::app::wiring::analytics_followup {
namespace {

namespace an = domain::analytics;
using httpx::servertest::Answer;
using wiring::testing::OrderPath;
using wiring::testing::Parsed;

class ApiAnalyticsFollowTest : public wiring::testing::ResilienceRigTest {};

// The member of a day's figures in a daily-performance answer; -1 when the
// day has none.
long long DayFigure(const Answer& performance, std::string_view member) {
  const jsonx::Value view = Parsed(performance.body);
  const jsonx::Value* series = view.Find("series");
  if (series == nullptr || !series->is_array() || series->array().empty()) return -1;
  const jsonx::Value* value = series->array().front().Find(member);
  return value && value->is_number() ? std::stoll(value->text()) : -1;
}

long long StatusCount(const Answer& report, std::string_view status) {
  const jsonx::Value view = Parsed(report.body);
  const jsonx::Value* rows = view.Find("byStatus");
  for (const jsonx::Value& row : rows ? rows->array() : jsonx::Value::Array{}) {
    const jsonx::Value* word = row.Find("status");
    if (word && word->is_string() && word->text() == status) {
      return std::stoll(row.Find("orders")->text());
    }
  }
  return 0;
}

TEST_F(ApiAnalyticsFollowTest, APickupHandedOverCountsFulfilledInItsDayAfterTheRefresh) {
  ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  // A pickup order ready for collection, created on a past day.
  std::string number;
  clock::Instant created{};
  for (const auto& o : stand_ins_.platform().ShownOrders()) {
    if (o.status == "pickupready" && o.delivery_type == "PICKUP" && !clock::IsZero(o.created_at)) {
      number = o.number;
      created = o.created_at;
      break;
    }
  }
  ASSERT_FALSE(number.empty()) << "the shop stand-in has no order ready for pickup";
  const date::time_zone* berlin = clock::LoadZone("Europe/Berlin").value();
  const std::string day = an::DayOf(created, berlin).String();
  const std::string performance =
      "/api/v1/analytics/daily-performance?range=custom&from=" + day + "&to=" + day;
  const std::string fill = R"({"dayKey":")" + day + R"("})";

  // The day's figures are read while the order waits.
  ASSERT_EQ(Ask("POST", "/api/v1/analytics/daily-performance/fill", fill).status, 200);
  const Answer before = Ask("GET", performance);
  ASSERT_EQ(before.status, 200) << before.body;
  const long long fulfilled_before = DayFigure(before, "fulfilledPickupOrders");
  ASSERT_GE(fulfilled_before, 0) << before.body;
  const Answer report_before = Ask("GET", "/api/v1/analytics?date=" + day);
  const long long ready_before = StatusCount(report_before, "pickupready");
  ASSERT_GE(ready_before, 1) << report_before.body;

  // Handed over: the shop completes the order.
  const Answer handed =
      Ask("POST", "/api/v1/orders/status",
          R"({"room":"pickup","orderNumber":")" + number + R"(","status":"complete"})");
  ASSERT_EQ(handed.status, 200) << handed.body;
  ASSERT_EQ(ShopStatus(number), "complete");

  ASSERT_EQ(Ask("POST", "/api/v1/data-freshness/refresh").status, 204);
  const Answer filled = Ask("POST", "/api/v1/analytics/daily-performance/fill", fill);
  ASSERT_EQ(filled.status, 200) << filled.body;
  const Answer after = Ask("GET", performance);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(DayFigure(after, "fulfilledPickupOrders"), fulfilled_before + 1) << after.body;
  EXPECT_EQ(DayFigure(after, "fulfilledOrders"), DayFigure(before, "fulfilledOrders") + 1);
  const Answer report = Ask("GET", "/api/v1/analytics?date=" + day);
  EXPECT_EQ(StatusCount(report, "pickupready"), ready_before - 1) << report.body;
  EXPECT_EQ(StatusCount(report, "complete"), StatusCount(report_before, "complete") + 1)
      << report.body;
}

// Today's figures are kept only in memory, so a fill gives them: then they
// count the orders the operations answer counts.
TEST_F(ApiAnalyticsFollowTest, TodayFilledCountsWhatTheOperationsCount) {
  ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  const Answer operations = Ask("GET", "/api/v1/analytics?range=heute");
  ASSERT_EQ(operations.status, 200) << operations.body;
  const jsonx::Value report = Parsed(operations.body);
  const std::string today = report.Find("days")->array().front().text();
  const long long orders = std::stoll(report.Find("orders")->text());
  ASSERT_GT(orders, 0) << "the shop stand-in has no order of today";

  const Answer filled =
      Ask("POST", "/api/v1/analytics/daily-performance/fill", R"({"dayKey":")" + today + R"("})");
  ASSERT_EQ(filled.status, 200) << filled.body;
  const Answer performance = Ask("GET", "/api/v1/analytics/daily-performance?range=heute");
  ASSERT_EQ(performance.status, 200) << performance.body;
  EXPECT_EQ(DayFigure(performance, "orders"), orders) << performance.body;
  EXPECT_EQ(Parsed(performance.body).Find("missing")->array().size(), 0u) << performance.body;
}

}  // namespace
}  // namespace kalvento::app::wiring::analytics_followup
