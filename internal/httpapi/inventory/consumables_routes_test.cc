// The consumables family over TLS, with the real service over the
// consumables repository on PostgreSQL.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/httpapi/inventory/inventory_routes.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/repository/consumables/repository.h"

namespace kalvento::httpapi::inventory {
namespace {

namespace cs = domain::consumables;
using fixtures::CodeIn;

std::string ConsumableFault(const fixtures::Served& s) {
  return fixtures::FaultOf(s.status, s.body);
}

// The "field" parameter of a fault answer; "" when there is none.
std::string ConsumableFieldIn(std::string_view body) {
  constexpr std::string_view kMark = "\"field\":\"";
  const std::size_t at = body.find(kMark);
  if (at == std::string_view::npos) return "";
  const std::size_t from = at + kMark.size();
  return std::string(body.substr(from, body.find('"', from) - from));
}

constexpr std::string_view kNoConsumableSupplier =
    R"("supplier":{"name":"","phone":"","email":"","website":""})";

class ApiConsumablesTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    f_.options.consumables.service = std::make_shared<const cs::Service>(
        std::make_unique<repository::consumables::Repository>(*st_));
    ServeOverTLS();
    cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  }

  std::string List() {
    const fixtures::Served s = Call("GET", "/api/v1/consumables");
    EXPECT_EQ(s.status, 200) << s.body;
    return s.body;
  }
};

TEST_F(ApiConsumablesTest, EmptyCatalogueAnswersAnEmptyListAndZeroSummary) {
  EXPECT_EQ(List(), R"({"items":[],"summary":{"count":0,"priced":0,"costPerCustomer":0}})"
                    "\n");
}

TEST_F(ApiConsumablesTest, CreatesAndListsInNameOrderWithRoundedCosts) {
  fixtures::Served s = Call(
      "POST", "/api/v1/consumables",
      R"({"name":" Versandtüte ","pricePerUnit":0.1,"perOrder":3,)"
      R"("supplier":{"name":"Pack AG","phone":"030 1","email":"a@pack.de","website":"pack.de"}})");
  ASSERT_EQ(s.status, 201) << s.body;
  EXPECT_EQ(s.body,
            R"({"id":"vm-1","name":"Versandtüte","supplier":{"name":"Pack AG","phone":"030 1",)"
            R"("email":"a@pack.de","website":"pack.de"},"pricePerUnit":0.1,"perOrder":3,)"
            R"("costPerCustomer":0.3,"notes":""})"
            "\n");
  // A price as text counts; no price at all leaves both figures null.
  s = Call("POST", "/api/v1/consumables", R"({"name":"Etikett","notes":"Rolle"})");
  ASSERT_EQ(s.status, 201) << s.body;
  EXPECT_EQ(s.body, R"({"id":"vm-2","name":"Etikett",)" + std::string(kNoConsumableSupplier) +
                        R"(,"pricePerUnit":null,"perOrder":1,"costPerCustomer":null,)"
                        R"("notes":"Rolle"})"
                        "\n");
  s = Call("POST", "/api/v1/consumables", R"({"name":"Über-Karton","pricePerUnit":"0.125"})");
  ASSERT_EQ(s.status, 201) << s.body;

  EXPECT_EQ(List(),
            R"({"items":[{"id":"vm-2","name":"Etikett",)" + std::string(kNoConsumableSupplier) +
                R"(,"pricePerUnit":null,"perOrder":1,"costPerCustomer":null,"notes":"Rolle"},)"
                R"({"id":"vm-3","name":"Über-Karton",)" +
                std::string(kNoConsumableSupplier) +
                R"(,"pricePerUnit":0.13,"perOrder":1,"costPerCustomer":0.13,"notes":""},)"
                R"({"id":"vm-1","name":"Versandtüte","supplier":{"name":"Pack AG",)"
                R"("phone":"030 1","email":"a@pack.de","website":"pack.de"},"pricePerUnit":0.1,)"
                R"("perOrder":3,"costPerCustomer":0.3,"notes":""}],)"
                R"("summary":{"count":3,"priced":2,"costPerCustomer":0.43}})"
                "\n");
}

TEST_F(ApiConsumablesTest, PatchChangesOnlyWhatItNames) {
  ASSERT_EQ(Call("POST", "/api/v1/consumables",
                 R"({"name":"Mylarbeutel","pricePerUnit":0.5,"perOrder":2,"notes":"klein"})")
                .status,
            201);
  struct Step {
    std::string body;
    std::string fault;   // empty: 200
    std::string field;   // the fault's "field"
    std::string answer;  // the members after "id":"vm-1", on 200
  } steps[] = {
      {R"({})", "", "",
       R"("name":"Mylarbeutel",)" + std::string(kNoConsumableSupplier) +
           R"(,"pricePerUnit":0.5,"perOrder":2,"costPerCustomer":1,"notes":"klein"})"},
      {R"({"name":null,"notes":null,"supplier":null,"perOrder":"abc"})", "", "",
       R"("name":"Mylarbeutel",)" + std::string(kNoConsumableSupplier) +
           R"(,"pricePerUnit":0.5,"perOrder":1,"costPerCustomer":0.5,"notes":"klein"})"},
      {R"({"name":"  "})", "422 validation.required", "name", ""},
      {R"({"pricePerUnit":-1})", "422 validation.out_of_range", "pricePerUnit", ""},
      {R"({"perOrder":"-Infinity"})", "422 validation.out_of_range", "perOrder", ""},
      {R"({"pricePerUnit":null,"supplier":{"name":"Beutel GmbH"},"name":"Beutel"})", "", "",
       R"("name":"Beutel","supplier":{"name":"Beutel GmbH","phone":"","email":"",)"
       R"("website":""},"pricePerUnit":null,"perOrder":1,"costPerCustomer":null,)"
       R"("notes":"klein"})"},
      {R"({"supplier":"Beutel GmbH"})", "400 request.invalid_parameter supplier", "", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body);
    const fixtures::Served s = Call("PATCH", "/api/v1/consumables/vm-1", step.body);
    if (step.fault.empty()) {
      EXPECT_EQ(s.status, 200) << s.body;
      EXPECT_EQ(s.body, R"({"id":"vm-1",)" + step.answer + "\n");
    } else {
      EXPECT_EQ(ConsumableFault(s), step.fault) << s.body;
      EXPECT_EQ(ConsumableFieldIn(s.body), step.field) << s.body;
    }
  }
}

TEST_F(ApiConsumablesTest, RefusalsChangeNothing) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string fault;
  } cases[] = {
      {"PATCH", "/api/v1/consumables/vm-9", R"({"name":"X"})", "404 resource.not_found"},
      {"DELETE", "/api/v1/consumables/vm-9", "", "404 resource.not_found"},
      {"POST", "/api/v1/consumables", R"({"name":"X","colour":"rot"})",
       "400 request.invalid_parameter"},
      {"POST", "/api/v1/consumables", R"({"name":7})", "400 request.invalid_parameter name"},
      // The supplier is an object; the refusal names it.
      {"POST", "/api/v1/consumables", R"({"name":"X","supplier":"s"})",
       "400 request.invalid_parameter supplier"},
      {"POST", "/api/v1/consumables", R"([])", "400 request.body_not_object"},
      {"POST", "/api/v1/consumables", R"({"name":" "})", "422 validation.required"},
      {"POST", "/api/v1/consumables", R"({"name":"X","perOrder":-3})",
       "422 validation.out_of_range"},
      // Each figure is finite, their product is not.
      {"POST", "/api/v1/consumables", R"({"name":"X","pricePerUnit":1e300,"perOrder":1e300})",
       "422 validation.out_of_range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    EXPECT_EQ(ConsumableFault(Call(c.method, c.target, c.body)), c.fault);
  }
  EXPECT_EQ(List(), R"({"items":[],"summary":{"count":0,"priced":0,"costPerCustomer":0}})"
                    "\n");
}

TEST_F(ApiConsumablesTest, RemoveAnswersNoContentAndNumbersAreNotReused) {
  ASSERT_EQ(Call("POST", "/api/v1/consumables", R"({"name":"Karton"})").status, 201);
  const fixtures::Served removed = Call("DELETE", "/api/v1/consumables/vm-1");
  EXPECT_EQ(removed.status, 204);
  EXPECT_EQ(removed.body, "");
  EXPECT_EQ(ConsumableFault(Call("DELETE", "/api/v1/consumables/vm-1")), "404 resource.not_found");
  const fixtures::Served again = Call("POST", "/api/v1/consumables", R"({"name":"Karton"})");
  EXPECT_NE(again.body.find(R"("id":"vm-2")"), std::string::npos) << again.body;
}

// A patch whose product overflows is refused and nothing is written; items
// whose costs are each finite can still sum past every number, and the list
// refuses to write such a total instead of failing as an internal error.
TEST_F(ApiConsumablesTest, OverflowingCostIsRefusedNotWritten) {
  ASSERT_EQ(Call("POST", "/api/v1/consumables", R"({"name":"Teuer","pricePerUnit":1e300})").status,
            201);
  const fixtures::Served patched =
      Call("PATCH", "/api/v1/consumables/vm-1", R"({"perOrder":1e300})");
  EXPECT_EQ(ConsumableFault(patched), "422 validation.out_of_range");
  const fixtures::Served kept = Call("GET", "/api/v1/consumables");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_NE(kept.body.find(R"("perOrder":1,)"), std::string::npos) << kept.body;

  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(
        Call("POST", "/api/v1/consumables", R"({"name":"Sehr teuer","pricePerUnit":1e308})").status,
        201);
  }
  const fixtures::Served list = Call("GET", "/api/v1/consumables");
  EXPECT_EQ(ConsumableFault(list), "422 validation.out_of_range");
  EXPECT_EQ(list.body.find("Infinity"), std::string::npos);
  EXPECT_EQ(list.body.find("inf"), std::string::npos);
}

TEST_F(ApiConsumablesTest, GateAndAbsentService) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/v1/consumables"},
      {"POST", "/api/v1/consumables"},
      {"PATCH", "/api/v1/consumables/vm-1"},
      {"DELETE", "/api/v1/consumables/vm-1"},
  };
  const std::string pharmacy = cookie_;
  cookie_ = f_.PlatformToken();
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(method + " " + target);
    EXPECT_EQ(ConsumableFault(Call(method, target, "{}")),
              "403 authz.platform_admin_has_no_tenant_data");
  }
  f_.options.consumables.service = nullptr;
  Rebuild();
  cookie_ = pharmacy;
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(method + " " + target);
    EXPECT_EQ(ConsumableFault(Call(method, target, "{}")), "503 internal.unavailable");
  }
  // Without a session the API's own gate answers before any route.
  cookie_.clear();
  EXPECT_EQ(ConsumableFault(Call("GET", "/api/v1/consumables")), "401 auth.required");
}

}  // namespace
}  // namespace kalvento::httpapi::inventory
