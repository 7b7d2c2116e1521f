#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/stations/registry.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/stations/repository.h"

namespace kalvento::httpapi::stations {
namespace {

namespace st = domain::stations;

std::vector<std::string> KeysOf(const std::vector<printing::PrintDocumentView>& docs) {
  std::vector<std::string> keys;
  for (const printing::PrintDocumentView& d : docs) keys.push_back(d.key);
  return keys;
}

TEST(ApiAdminProfileViews, OptionListsOfferEveryChoiceInOrder) {
  std::map<st::StationID, st::PrintProfile> profiles;
  profiles[st::ParseStationID("waage-2").value()] = {};
  profiles[st::ParseStationID("kasse-1").value()] = {};
  const printing::PrintAssignmentView view = printing::PrintAssignmentViewOf(profiles);
  ASSERT_EQ(view.profiles.size(), 2u);
  EXPECT_EQ(view.profiles[0].station, "kasse-1");
  EXPECT_EQ(view.profiles[1].station, "waage-2");
  EXPECT_EQ(KeysOf(view.documents),
            (std::vector<std::string>{"label", "protocol", "prescription", "invoice",
                                      "order-confirmation", "dhl"}));
  EXPECT_EQ(view.paper_sizes,
            (std::vector<std::string>{"", "A4", "A5", "A6", "A7", "Letter", "label36x89",
                                      "label59x102", "label104x159", "dhl100x150", "dhl104x210"}));
  EXPECT_EQ(view.scales, (std::vector<std::string>{"printerDefault", "noscale", "fit", "shrink"}));
  EXPECT_EQ(view.orientations, (std::vector<std::string>{"auto", "portrait", "landscape"}));
  for (const printing::PrintDocumentView& d : view.documents) {
    EXPECT_EQ(d.paper, "") << d.key;
    EXPECT_EQ(d.scale, "printerDefault") << d.key;
    if (d.key != "label") {
      EXPECT_TRUE(d.papers.empty()) << d.key;
      EXPECT_TRUE(d.legibility.empty()) << d.key;
    }
  }
}

TEST(ApiAdminProfileViews, OnlyTheLabelIsRatedOnEachOfItsPapers) {
  const printing::PrintDocumentView label = printing::PrintDocumentViewOf(st::Document::kLabel);
  EXPECT_EQ(label.papers, (std::vector<std::string>{"label36x89", "label59x102", "label104x159"}));
  ASSERT_EQ(label.legibility.size(), 12u);
  std::map<std::string, const printing::PrintLegibilityView*> by;
  for (const printing::PrintLegibilityView& l : label.legibility) by[l.paper + " " + l.scale] = &l;
  ASSERT_EQ(by.size(), 12u);
  const printing::PrintLegibilityView& small_default = *by.at("label36x89 printerDefault");
  EXPECT_TRUE(small_default.driver_decides);
  EXPECT_FALSE(small_default.legible);
  EXPECT_TRUE(by.at("label36x89 noscale")->legible);
  EXPECT_NEAR(by.at("label36x89 fit")->factor, 0.6007, 1e-4);
  EXPECT_FALSE(by.at("label36x89 fit")->legible);
  EXPECT_FALSE(by.at("label36x89 shrink")->legible);
  EXPECT_TRUE(by.at("label104x159 fit")->legible);
  EXPECT_TRUE(by.at("label104x159 fit")->fits_at_actual_size);
  EXPECT_NEAR(by.at("label104x159 shrink")->smallest_type_pt, 7, 1e-9);
  EXPECT_TRUE(printing::PrintLegibilityViewOf(st::Document::kDhl).empty());
}

void ExpectStationRefused(const std::vector<printing::PrintProfileInput>& inputs) {
  errs::Result<std::map<st::StationID, st::PrintProfile>> got = printing::PrintProfilesOf(inputs);
  ASSERT_FALSE(got);
  EXPECT_TRUE(apperr::HasCode(got.error(), "request.invalid_parameter"));
  const std::optional<apperr::Error> fault = apperr::From(got.error());
  ASSERT_TRUE(fault && fault->params());
  EXPECT_EQ(*fault->params(), apperr::ParameterParam("station"));
}

TEST(ApiAdminProfileViews, AStationMayBeNamedOnceAndMustBeValid) {
  ExpectStationRefused({{.station = "kasse-1"}, {.station = "kasse-1"}});
  ExpectStationRefused({{.station = "-kasse"}});
  errs::Result<std::map<st::StationID, st::PrintProfile>> got =
      printing::PrintProfilesOf(std::vector<printing::PrintProfileInput>{{.station = "kasse-1"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->begin()->second, st::PrintProfile{});
}

class ApiAdminWorkstationTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    stations_ = std::make_shared<repository::stations::Repository>(*st_);
    f_.options.stations.workstation = std::make_shared<st::Workstation>(
        stations_, st::WorkstationIdentity{st::ParseStationID("tresen-3").value(), "Tresen"});
    f_.options.stations.printers = std::make_shared<st::PrintProfiles>(stations_, stations_);
    ServeOverTLS();
    cookie_ = f_.Token(authz::Role::kAdmin, nord_);
  }

  std::string Fault(std::string method, std::string_view target,
                    std::optional<std::string> body = {}) {
    fixtures::Served s = Call(std::move(method), target, std::move(body));
    return fixtures::FaultOf(s.status, s.body);
  }

  std::shared_ptr<repository::stations::Repository> stations_;
};

constexpr std::string_view kProfile = "/api/v1/workstation/print-profile";

TEST_F(ApiAdminWorkstationTest, TheFirstLookupRegistersTheStationOnce) {
  for (int i = 0; i < 2; ++i) {
    const fixtures::Served s = Call("GET", "/api/v1/workstation");
    EXPECT_EQ(s.status, 200) << s.body;
    EXPECT_EQ(s.body, "{\"id\":\"tresen-3\",\"label\":\"Tresen\",\"room\":\"\"}\n");
  }
  const std::vector<st::Station> table = stations_->List(ctx_, nord_).value();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].id.String(), "tresen-3");
}

TEST_F(ApiAdminWorkstationTest, AStationWithoutProfileAnswersTheEmptyView) {
  const fixtures::Served s = Call("GET", kProfile);
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_TRUE(s.body.starts_with(
      R"({"profile":{"default":{"printer":"","paper":"","scale":"printerDefault",)"
      R"("orientation":"auto"},"documents":{}},"documents":[{"key":"label",)"))
      << s.body;
  EXPECT_NE(s.body.find(R"({"key":"protocol","paper":"","scale":"printerDefault"})"),
            std::string::npos);
  EXPECT_TRUE(s.body.ends_with(
      R"("paperSizes":["","A4","A5","A6","A7","Letter","label36x89","label59x102",)"
      R"("label104x159","dhl100x150","dhl104x210"],"scales":["printerDefault","noscale",)"
      R"("fit","shrink"],"orientations":["auto","portrait","landscape"]})"
      "\n"))
      << s.body;
}

TEST_F(ApiAdminWorkstationTest, RefusedSettingsChangeNothing) {
  ASSERT_EQ(Fault("PUT", kProfile, R"({"documents":{"dhl":{"printer":"Zebra"}}})"), "200 ");
  struct Case {
    const char* body;
    const char* fault;
  };
  const Case cases[] = {
      {"{}", "400 request.missing_parameter"},
      {R"({"default":null,"documents":null})", "400 request.missing_parameter"},
      {R"({"default":{"scale":""}})", "400 request.invalid_parameter scale"},
      {R"({"default":{"paper":"B5"}})", "400 request.invalid_parameter paper"},
      {R"({"default":{"orientation":"sideways"}})", "400 request.invalid_parameter orientation"},
      {R"({"documents":{"shipping-label":{}}})", "400 request.invalid_parameter documents"},
      {R"({"documents":{"label":{"printer":"Zebra","paper":"A4"}}})",
       "409 station.print_setting_enforced"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fault("PUT", kProfile, c.body), c.fault) << c.body;
  }
  const st::PrintProfile stored = st::PrintProfiles(stations_, stations_)
                                      .Profile(ctx_, nord_, st::ParseStationID("tresen-3").value())
                                      .value();
  EXPECT_EQ(stored, (st::PrintProfile{
                        .default_config = {},
                        .documents = {{st::Document::kDhl, st::PrintConfig{.printer = "Zebra"}}}}));
}

TEST_F(ApiAdminWorkstationTest, AcceptedSettingsAreAnsweredAsStored) {
  const fixtures::Served s =
      Call("PUT", kProfile,
           R"({"default":{"printer":"Laser","paper":"","copies":3,"scale":null},)"
           R"("documents":{"label":{"deviceMedia":"w102h252","printer":"Zebra",)"
           R"("paper":"label59x102","scale":"fit","orientation":"landscape"}}})");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_TRUE(s.body.starts_with(
      R"({"profile":{"default":{"printer":"Laser","paper":"","scale":"printerDefault",)"
      R"("orientation":"auto"},"documents":{"label":{"deviceMedia":"w102h252",)"
      R"("printer":"Zebra","paper":"label59x102","scale":"fit","orientation":"landscape"}}},)"))
      << s.body;
  EXPECT_EQ(Call("GET", kProfile).body, s.body);
}

TEST_F(ApiAdminWorkstationTest, OnlyAnAdministratorChangesTheProfile) {
  cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  // The body is never read: its fault is not what is answered.
  EXPECT_EQ(Fault("PUT", kProfile, "{"), "403 authz.tenant_admin_required");
  EXPECT_EQ(Fault("GET", kProfile), "200 ");
  cookie_.clear();
  EXPECT_EQ(Fault("GET", kProfile), "401 auth.required");
}

TEST_F(ApiAdminWorkstationTest, WithoutAWorkstationTheRoutesAreUnavailable) {
  f_.options.stations.workstation = nullptr;
  Rebuild();
  EXPECT_EQ(Fault("GET", kProfile), "503 internal.unavailable");
  EXPECT_EQ(Fault("PUT", kProfile, R"({"default":{}})"), "503 internal.unavailable");
  EXPECT_EQ(Fault("GET", "/api/v1/workstation"), "503 internal.unavailable");
}

}  // namespace
}  // namespace kalvento::httpapi::stations
