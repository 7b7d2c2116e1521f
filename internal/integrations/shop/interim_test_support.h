#pragma once

// Shared by the interim transport's tests: the simulated platform with its
// dashboard, the application's dashboard session (the dashboard adapter
// signed in to the platform) and the transport over it, the minimal
// stand-in session beside it, and answers of the dashboard's views made up
// page by page.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/dashboardshop/interim.h"
#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/shoptest/dashboard_session.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/pacing/pacing_test_support.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::integrations::shop::interimtest {

using partnertest::HasCode;

inline const std::string& OrdersViewPath() {
  static const std::string path = "/api/v1/views/orders/orders/7";
  return path;
}
inline const std::string& StockViewPath() {
  static const std::string path = "/api/v1/views/wawi/products/stock/7";
  return path;
}

inline std::string JSONText(const jsonx::Value& v) {
  jsonx::Writer w;
  jsonx::Write(w, v);
  return std::move(w).Finish().value();
}

// {"data": {"data": rows, "meta": {"pagination": {"pageCount": n}}}}; a
// page count below 0 leaves the pagination out.
inline std::string ViewBody(jsonx::Value rows, std::int64_t page_count) {
  jsonx::Value data = jsonx::Value::MakeObject();
  data.Add("data", std::move(rows));
  jsonx::Value meta = jsonx::Value::MakeObject();
  jsonx::Value pagination = jsonx::Value::MakeObject();
  if (page_count >= 0) pagination.Add("pageCount", jsonx::Value::Int(page_count));
  meta.Add("pagination", std::move(pagination));
  data.Add("meta", std::move(meta));
  jsonx::Value root = jsonx::Value::MakeObject();
  root.Add("data", std::move(data));
  return JSONText(root);
}

inline jsonx::Value OrderRows(const std::vector<Order>& orders) {
  jsonx::Value rows = jsonx::Value::MakeArray();
  for (const Order& o : orders) {
    rows.array().push_back(
        jsonx::Parse(EncodeWireOrder(shoptest::WireFromOrder(o)).value()).value());
  }
  return rows;
}

// An order of the status created at the instant (zero: undated).
inline Order Row(std::string number, std::string_view status, clock::Instant created) {
  Order o = partnertest::PlatformOrder(std::move(number), std::string(status));
  o.id = "id-" + o.number;
  o.created_at = created;
  return o;
}

// The parsed bodies of the requests to the path, in order.
inline std::vector<jsonx::Value> Bodies(const shoptest::Platform& platform, std::string_view path,
                                        std::string_view method = "POST") {
  std::vector<jsonx::Value> out;
  for (const shoptest::Logged& r : platform.Requests()) {
    if (r.path == path && r.method == method) out.push_back(jsonx::Parse(r.body).value());
  }
  return out;
}

// The page a view request asked for.
inline std::int64_t RequestedPage(const shoptest::Logged& r) {
  auto body = jsonx::Parse(r.body);
  if (!body) return 0;
  const jsonx::Value* p = body->Find("pagination");
  const jsonx::Value* page = p != nullptr ? p->Find("page") : nullptr;
  return page != nullptr ? std::stoll(page->text()) : 0;
}

// The platform with its dashboard, the partner client of the partner tests
// beside it, and the transport over the dashboard session.
class InterimTest : public partnertest::OrdersPlatformTest {
 protected:
  void OpenDashboard(std::vector<Order> orders, InterimOptions extra = {}) {
    Open(std::move(orders));
    session_ =
        std::make_shared<shoptest::DashboardSession>(shoptest::DashboardOptionsFor(*platform_));
    telemedicine::VododediOptions vo;
    vo.credentials =
        std::make_shared<telemedicine::dashboardtest::TestCredentials>(platform_->DashboardHost());
    // Generous: the machine may be busy.
    vo.http_client = telemedicine::HTTPClient{.transport = platform_->Transport(),
                                              .timeout = std::chrono::minutes(2)};
    vo.now = clock_.Func();
    vo.clock = std::make_shared<telemedicine::pacing::pacingtest::ManualClock>(true);
    vo.scope = telemedicine::dashboardtest::TestScope();
    auto adapter = telemedicine::NewVododedi(std::move(vo));
    ASSERT_TRUE(adapter) << adapter.error().Message();
    dashboard_ = std::make_shared<integrations::dashboardshop::DashboardSession>(
        std::move(*adapter), owner_);
    extra.owner = owner_;
    if (!extra.session) {
      extra.session = dashboard_;
      extra.mail = dashboard_.get();
    }
    extra.now = clock_.Func();
    if (extra.zone == nullptr) extra.zone = clock::UTC();
    auto in = NewInterim(std::move(extra));
    ASSERT_TRUE(in) << in.error().Message();
    interim_ = *in;
  }
  // Answers the requests to the path with the body the function gives;
  // none leaves the platform's own answer.
  void AnswerPath(std::string path,
                  std::function<std::optional<std::string>(const shoptest::Logged&)> body) {
    platform_->SetHook(
        [path, body](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
          if (r.path != path) return std::nullopt;
          auto text = body(r);
          if (!text) return std::nullopt;
          return shoptest::Override{.body = std::move(*text), .unhandled = true};
        });
  }
  std::size_t Count(std::string_view path, std::string_view method = "POST") const {
    return Bodies(*platform_, path, method).size();
  }

  // The stand-in, for the tests of its own rules.
  std::shared_ptr<shoptest::DashboardSession> session_;
  std::shared_ptr<integrations::dashboardshop::DashboardSession> dashboard_;
  std::shared_ptr<Interim> interim_;
};

}  // namespace kalvento::integrations::shop::interimtest
