#pragma once

// What the tests of the effects under load, platform faults and crashes
// share: the live installation set up with postage bought from the shop
// platform, so that the platform counts every purchase and status write,
// and the weight request of an order weighed exactly to its targets.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/wiring/live_rig_test_support.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::app::wiring::testing {

// The members of a JSON body, parsed; an empty object when it is none.
inline jsonx::Value Parsed(std::string_view body) {
  auto parsed = jsonx::Parse(body);
  return parsed ? *std::move(parsed) : jsonx::Value::MakeObject();
}

// The code of a fault envelope; "" for any other body.
inline std::string FaultCode(std::string_view body) {
  const jsonx::Value parsed = Parsed(body);
  const jsonx::Value* error = parsed.Find("error");
  const jsonx::Value* code = error ? error->Find("code") : nullptr;
  return code && code->is_string() ? code->text() : "";
}

// An order number of the shop stand-in as a path carries it.
inline std::string OrderPath(std::string_view number) { return apptest::ShopOrderPath(number); }

// The administrator's password as a release or approval body.
inline std::string PasswordBody() {
  return R"({"password":")" + std::string(apptest::kLivePassword) + R"("})";
}

class ResilienceRigTest : public LiveRuntimeTest {
 protected:
  // Serves, sets up and signs in, with postage from the shop platform,
  // and reads the shop's orders once; adjust changes the settings last.
  void StartPharmacy(const std::function<void(config::Config&)>& adjust = {}) {
    ASSERT_NO_FATAL_FAILURE(StartRefreshed(adjust));
  }

  // The weight request of a confirmed, paid order with an accepted
  // prescription, weighed exactly to its targets, once its intake is
  // approved; the measurement's members as given.
  std::string Weighing(std::string_view order, std::string_view measurement) {
    const httpx::servertest::Answer approved =
        Ask("POST", "/api/v1/orders/" + OrderPath(order) + "/approval", PasswordBody());
    EXPECT_EQ(approved.status, 200) << order << " " << approved.body;
    const httpx::servertest::Answer scan =
        Ask("POST", "/api/v1/scan", R"({"qr":")" + std::string(order) + R"(","room":"filling"})");
    EXPECT_EQ(scan.status, 200) << order << " " << scan.body;
    const jsonx::Value view = Parsed(scan.body);
    std::string items;
    const jsonx::Value* lines = view.Find("items");
    for (const jsonx::Value& item : lines ? lines->array() : jsonx::Value::Array{}) {
      if (!items.empty()) items += ",";
      items += R"({"measuredGrams":)" + item.Find("targetGrams")->text() + "}";
    }
    const jsonx::Value* target = view.Find("target");
    return R"({"orderNumber":")" + std::string(order) + R"(","operator":"Anna Apo",)" +
           std::string(measurement) + R"(,"value":)" +
           (target ? target->Find("totalGrams")->text() : "0") + R"(,"items":[)" + items + "]}";
  }

  // The shop platform's requests of that method to the order's path
  // ("status" or "shipments").
  int ShopWrites(std::string_view method, std::string_view order, std::string_view what) {
    int n = 0;
    const std::string path = "/api/v1/orders/" + OrderPath(order) + "/" + std::string(what);
    for (const auto& r : stand_ins_.platform().RequestsTo(path)) n += r.method == method;
    return n;
  }
};

}  // namespace kalvento::app::wiring::testing
