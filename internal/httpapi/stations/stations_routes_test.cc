// The stations and rooms family served by the API's TLS server on
// 127.0.0.1 over a PostgreSQL schema of the test's own: gates, the room list
// and configurations, room order lists, printers and print policy, and the
// filling profile.

#include "internal/httpapi/stations/stations_routes.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/httpapi/rooms_test_support.h"

namespace kalvento::httpapi::stations {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace st = domain::stations;
namespace bfx = domain::batchproduction::fixtures;
using fixtures::CodeIn;

constexpr std::string_view kStatusWords =
    R"(["new","confirmed","inprocess","manufactured","pickupready","delivered","complete",)"
    R"("canceled","onhold_feedback","onhold_doc_feedback","onhold_missing_goods","onhold_other"])";
constexpr std::string_view kOffered =
    R"(["inprocess","manufactured","pickupready","delivered","complete"])";

// An answer's body: the JSON text and a line end.
std::string Line(std::string_view json) { return std::string(json) + "\n"; }

std::string MailOff(std::string_view step) {
  return "\"" + std::string(step) + R"(":{"sendMail":false,"sendBcc":false})";
}

TEST_F(ApiRoomsTest, GatesRefuseBeforeRoomAndBodyAreRead) {
  struct Case {
    std::string name;
    std::optional<std::string> session;  // none: signed out
    std::string method;
    std::string target;
    std::optional<std::string> body;
    int status;
    std::string code;
  };
  const std::string admin = Token(authz::Role::kAdmin);
  const std::string pharmacist = Token(authz::Role::kPharmacist);
  const std::string platform = f_.PlatformToken();
  const std::vector<Case> cases = {
      {"no session, room list", std::nullopt, "GET", "/api/v1/rooms", {}, 401, "auth.required"},
      {"no session, locks", std::nullopt, "GET", "/api/v1/orders/locks", {}, 401, "auth.required"},
      {"no session, filling profile",
       std::nullopt,
       "GET",
       "/api/v1/stations/filling-profile",
       {},
       401,
       "auth.required"},
      {"platform session",
       platform,
       "GET",
       "/api/v1/rooms",
       {},
       403,
       "authz.platform_admin_has_no_tenant_data"},
      {"platform session, claim", platform, "POST", "/api/v1/orders/locks/claim",
       R"({"step":"filling","orderNumbers":["A-1"]})", 403,
       "authz.platform_admin_has_no_tenant_data"},
      // The pharmacist is refused before the unknown room and the broken
      // body are looked at.
      {"pharmacist saves", pharmacist, "PUT", "/api/v1/rooms/Office/config", "{broken", 403,
       "authz.tenant_admin_required"},
      {"pharmacist reads", pharmacist, "GET", "/api/v1/rooms/office/config", {}, 200, ""},
      {"administrator saves", admin, "PUT", "/api/v1/rooms/office/config", "{}", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cookie_ = c.session.value_or("");
    const fixtures::Served s = Call(c.method, c.target, c.body);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(CodeIn(s.body), c.code) << s.body;
  }

  // A session of the tenant scope naming the platform is not a pharmacy.
  auto forged = f_.signer.Issue(kalvento::auth::Identity{.subject = "acct-1",
                                                         .scope = authz::Scope::kTenant,
                                                         .tenant = tenant::Platform(),
                                                         .role = authz::Role::kAdmin,
                                                         .version = 1});
  if (forged) {
    cookie_ = *forged;
    const fixtures::Served s = Call("GET", "/api/v1/rooms");
    EXPECT_EQ(s.status, 403) << s.body;
    EXPECT_EQ(CodeIn(s.body), "authz.platform_admin_has_no_tenant_data");
  }
}

TEST_F(ApiRoomsTest, ASharedManagedInstallationRefusesRoomSavesAndStoresNothing) {
  f_.options.stations.shared_managed = true;
  Rebuild();
  const fixtures::Served s =
      Call("PUT", "/api/v1/rooms/filling/config", R"({"statuses":["inprocess"]})");
  EXPECT_EQ(s.status, 403) << s.body;
  EXPECT_EQ(CodeIn(s.body), "authz.forbidden");
  EXPECT_THAT(Call("GET", "/api/v1/rooms/filling/config").body,
              HasSubstr(R"("statuses":["manufactured"])"));
}

TEST_F(ApiRoomsTest, TheRoomListIsTheFixedVocabulary) {
  const std::string print_room =
      R"("handlesOrders":false,"inboxStatuses":[],)"
      R"("documents":["label","protocol","prescription","invoice","order-confirmation","dhl"],)"
      R"("statuses":)" +
      std::string(kOffered) +
      R"(,"completionActions":["status"],)"
      R"("completionTargets":{"status":)" +
      std::string(kOffered) + R"(},"mailSteps":["status"]})";
  const std::string want =
      R"({"rooms":[{"key":"office","handlesOrders":true,"inboxStatuses":["new","confirmed",)"
      R"("inprocess","manufactured","pickupready","delivered","canceled","onhold_feedback",)"
      R"("onhold_doc_feedback","onhold_missing_goods","onhold_other"],)"
      R"("documents":["label","protocol","prescription","invoice","order-confirmation"],)"
      R"("statuses":)" +
      std::string(kOffered) +
      R"(,"mailSteps":["status","cancel","prescription-accept","prescription-reject"]},)"
      R"({"key":"quick-print",)" +
      print_room + R"(,{"key":"batch-print",)" + print_room +
      R"(,{"key":"filling","handlesOrders":true,"inboxStatuses":["confirmed"],)"
      R"("targetStatus":"manufactured","documents":["label","protocol","prescription"],)"
      R"("statuses":)" +
      std::string(kOffered) +
      R"(,"completionActions":["finish"],)"
      R"("completionTargets":{"finish":)" +
      std::string(kOffered) +
      R"(},"mailSteps":["finish"]},)"
      R"({"key":"shipping","handlesOrders":true,"inboxStatuses":["manufactured"],)"
      R"("targetStatus":"pickupready",)"
      R"("documents":["prescription","invoice","order-confirmation","dhl"],)"
      R"("statuses":["pickupready","delivered","complete"],)"
      R"("completionActions":["dispatch","complete"],)"
      R"("completionTargets":{"dispatch":["delivered"],"complete":["complete"]},)"
      R"("mailSteps":["dispatch","complete"]},)"
      R"({"key":"pickup","handlesOrders":true,"inboxStatuses":["manufactured","pickupready"],)"
      R"("targetStatus":"pickupready","documents":["invoice","order-confirmation"],)"
      R"("statuses":["pickupready","delivered","complete"],)"
      R"("completionActions":["prepare","handover"],)"
      R"("completionTargets":{"prepare":["pickupready","delivered","complete"],)"
      R"("handover":["pickupready","delivered","complete"]},"mailSteps":["prepare","handover"]}],)"
      R"("documents":["label","protocol","prescription","invoice","order-confirmation","dhl"],)"
      R"("orderStatuses":)" +
      std::string(kStatusWords) + "}";
  const fixtures::Served s = Call("GET", "/api/v1/rooms");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, want + "\n");
  // Every pharmacy gets the same list.
  cookie_ = Token(authz::Role::kPharmacist, fixtures::Pharmacy("apo-1"));
  EXPECT_EQ(Call("GET", "/api/v1/rooms").body, want + "\n");
}

TEST_F(ApiRoomsTest, TheSixRoomsAnswerTheirDefaultConfiguration) {
  auto docs = [](std::string_view on) {
    std::string out = "{";
    for (std::string_view d :
         {"label", "protocol", "prescription", "invoice", "order-confirmation", "dhl"}) {
      if (out.size() > 1) out += ",";
      const bool set = on.find("," + std::string(d) + ",") != std::string_view::npos;
      out += "\"" + std::string(d) + "\":" + (set ? "true" : "false");
    }
    return out + "}";
  };
  const std::vector<std::pair<std::string, std::string>> want = {
      {"office", R"({"room":"office","documents":)" +
                     docs(",label,protocol,prescription,invoice,") +
                     R"(,"statuses":["inprocess"],"completionStatuses":{},"mailDefaults":{)" +
                     MailOff("status") + "," + MailOff("cancel") +
                     R"(,"prescription-accept":{"sendMail":true,"sendBcc":true},)" +
                     MailOff("prescription-reject") + "}}"},
      {"quick-print", R"({"requireIntakeApproval":true,"room":"quick-print","documents":)" +
                          docs(",label,protocol,dhl,") +
                          R"(,"statuses":["inprocess","manufactured","pickupready"],)"
                          R"("completionStatuses":{"status":""},"mailDefaults":{)" +
                          MailOff("status") + "}}"},
      {"batch-print", R"({"requireIntakeApproval":true,"room":"batch-print","documents":)" +
                          docs(",label,protocol,") +
                          R"(,"statuses":["inprocess","manufactured","pickupready"],)"
                          R"("completionStatuses":{"status":""},"mailDefaults":{)" +
                          MailOff("status") + "}}"},
      {"filling", R"({"room":"filling","documents":)" + docs(",label,protocol,") +
                      R"(,"statuses":["manufactured"],"completionStatuses":{"finish":)"
                      R"("manufactured"},"mailDefaults":{)" +
                      MailOff("finish") + "}}"},
      {"shipping", R"({"room":"shipping","documents":)" + docs(",prescription,invoice,dhl,") +
                       R"(,"statuses":["delivered","complete"],"completionStatuses":)"
                       R"({"dispatch":"delivered","complete":"complete"},"mailDefaults":{)" +
                       MailOff("dispatch") + "," + MailOff("complete") + "}}"},
      {"pickup", R"({"room":"pickup","documents":)" + docs(",invoice,") +
                     R"(,"statuses":["pickupready","complete"],"completionStatuses":)"
                     R"({"prepare":"pickupready","handover":"complete"},"mailDefaults":{)" +
                     MailOff("prepare") + "," + MailOff("handover") + "}}"},
  };
  for (const auto& [room, body] : want) {
    SCOPED_TRACE(room);
    const fixtures::Served s = Call("GET", "/api/v1/rooms/" + room + "/config");
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.body, body + "\n");
  }
}

TEST_F(ApiRoomsTest, RoomSavesMergeValidateAndRefuseAsTheRoomAllows) {
  struct Step {
    std::string name;
    std::string room;
    std::string body;
    int status;
    std::string code;
    std::string shows;  // a part of the answer
  };
  // The steps build on each other, room by room.
  const std::vector<Step> steps = {
      {"finish stored", "filling", R"({"completionStatuses":{"finish":"manufactured"}})", 200, "",
       R"("completionStatuses":{"finish":"manufactured"})"},
      {"stored finish outside the new statuses", "filling", R"({"statuses":["inprocess"]})", 422,
       "validation.malformed", R"("field":"completionStatuses")"},
      {"finish cleared with it", "filling",
       R"({"statuses":["inprocess"],"completionStatuses":{"finish":""}})", 200, "",
       R"("statuses":["inprocess"],"completionStatuses":{"finish":""})"},
      {"shipping changed", "shipping",
       R"({"documents":{"invoice":false,"label":false},"statuses":["complete"],)"
       R"("mailDefaults":{"dispatch":{"sendMail":true}},"completionStatuses":{"finish":"complete"}})",
       200, "", R"("statuses":["complete"])"},
      {"empty object resets documents and statuses, keeps mail", "shipping", "{}", 200, "",
       R"("documents":{"label":false,"protocol":false,"prescription":true,"invoice":true,)"
       R"("order-confirmation":false,"dhl":true},"statuses":["delivered","complete"],)"
       R"("completionStatuses":{"dispatch":"delivered","complete":"complete"},)"
       R"("mailDefaults":{"dispatch":{"sendMail":true,"sendBcc":false},)"},
      {"status the room does not offer", "shipping", R"({"statuses":["inprocess"]})", 409,
       "station.room_offers_no_such_status", ""},
      {"status twice", "shipping", R"({"statuses":["complete","complete"]})", 422,
       "validation.malformed", R"("field":"statuses")"},
      {"office intake off", "office", R"({"requireIntakeApproval":false})", 422,
       "validation.malformed", ""},
      {"quick-print intake off", "quick-print", R"({"requireIntakeApproval":false})", 200, "",
       R"({"requireIntakeApproval":false,"room":"quick-print")"},
      {"document not offered, true", "office", R"({"documents":{"dhl":true}})", 409,
       "station.room_offers_no_such_document", ""},
      {"document not offered, false", "office", R"({"documents":{"dhl":false}})", 200, "",
       R"("dhl":false)"},
      {"copy without mail", "pickup", R"({"mailDefaults":{"prepare":{"sendBcc":true}}})", 200, "",
       R"("prepare":{"sendMail":false,"sendBcc":false})"},
      {"unknown mail step", "pickup", R"({"mailDefaults":{"finish":{"sendMail":true}}})", 422,
       "validation.malformed", R"("field":"mailDefaults")"},
      {"null intake flag", "quick-print", R"({"requireIntakeApproval":null})", 400,
       "request.invalid_parameter", ""},
      {"null completion statuses", "filling", R"({"completionStatuses":null})", 400,
       "request.invalid_parameter", ""},
      {"null documents and statuses count as absent", "batch-print",
       R"({"documents":null,"statuses":null})", 200, "", R"("statuses":["inprocess",)"},
      {"unknown completion status", "filling", R"({"completionStatuses":{"finish":"done"}})", 400,
       "request.invalid_parameter", ""},
      {"unknown document", "filling", R"({"documents":{"flyer":true}})", 400,
       "request.invalid_parameter", R"("parameter":"documents")"},
      {"unknown status", "filling", R"({"statuses":["Complete"]})", 400,
       "request.invalid_parameter", R"("parameter":"statuses")"},
      {"mail defaults not an object", "filling", R"({"mailDefaults":{"finish":null}})", 400,
       "request.invalid_parameter", R"("parameter":"mailDefaults")"},
      {"station in the body", "filling", R"({"stationId":"kasse-1"})", 400,
       "request.invalid_parameter", R"("parameter":"stationId")"},
      {"room names are case-sensitive", "Office", "{}", 404, "resource.not_found", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const fixtures::Served s = Call("PUT", "/api/v1/rooms/" + step.room + "/config", step.body);
    EXPECT_EQ(s.status, step.status) << s.body;
    EXPECT_EQ(CodeIn(s.body), step.code) << s.body;
    EXPECT_THAT(s.body, HasSubstr(step.shows));
    if (!step.code.empty()) {
      EXPECT_THAT(s.body, Not(HasSubstr(R"("value")")));
    }
  }
  // Refused saves stored nothing.
  EXPECT_THAT(Call("GET", "/api/v1/rooms/office/config").body,
              HasSubstr(R"("order-confirmation":false,"dhl":false})"));
}

TEST_F(ApiRoomsTest, WithNothingStoredAnEmptyStatusListOffersNoneAndClearsCompletions) {
  const fixtures::Served s = Call("PUT", "/api/v1/rooms/pickup/config", R"({"statuses":[]})");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body,
              HasSubstr(R"("statuses":[],"completionStatuses":{"prepare":"","handover":""})"));
}

TEST_F(ApiRoomsTest, RoomOrderListsFollowTheRoomThePolicyAndTheBatchRuns) {
  ASSERT_TRUE(runs_->Save(ctx_, Nord(), bfx::Stocked("K1", 3)));
  const clock::Instant now = f_.clock.Func()();
  rooms_->orders = {
      // Ten grams that the released run's packages of five cover.
      FillingOrder("F-1", 10'000, now - std::chrono::hours(25)),
      // Fifty grams: more than the run holds.
      FillingOrder("F-2", 50'000, now - std::chrono::hours(23)),
      // The same number again: only the first counts.
      FillingOrder("F-1", 50'000, now),
      // An open prescription blocks the filling.
      [&] {
        st::Order o = FillingOrder("F-3", 5'000, {});
        o.prescription = st::PrescriptionStatus::kOpen;
        return o;
      }(),
  };
  const fixtures::Served filling = Call("GET", "/api/v1/rooms/filling/orders");
  ASSERT_EQ(filling.status, 200) << filling.body;
  EXPECT_EQ(filling.body,
            Line(R"({"room":"filling","orders":[{"orderNumber":"F-2","shopId":"shop-F-2",)"
                 R"("createdAt":"2026-03-01T10:00:00Z","name":"Kundin F-2","delivery":"versand",)"
                 R"("paymentAttribute":"","ageDays":0,"reservationStatus":"confirmed",)"
                 R"("paymentStatus":"paid","prescriptionStatus":"ok","channel":"shipping",)"
                 R"("express":false}],"queue":[{"orderNumber":"F-1","shopId":"shop-F-1",)"
                 R"("createdAt":"2026-03-01T08:00:00Z","ageDays":1,"channel":"shipping",)"
                 R"("matches":[{"batchProductionNumber":"K1-D07","storageLocation":"",)"
                 R"("name":"Amnesia Haze","packages":2,"remaining":1}]}]})"));
  // The filling room asks for what the policy fills: confirmed orders and
  // those the office took into process.
  EXPECT_EQ(rooms_->asked, (std::vector<domain::orders::Status>{domain::orders::kStatusConfirmed,
                                                                domain::orders::kStatusInProcess}));

  const fixtures::Served batch = Call("GET", "/api/v1/rooms/batch-print/orders");
  EXPECT_EQ(batch.status, 409) << batch.body;
  EXPECT_EQ(CodeIn(batch.body), "station.room_has_no_inbox");
  EXPECT_EQ(Call("GET", "/api/v1/rooms/Filling/orders").status, 404);
}

TEST_F(ApiRoomsTest, RowsOmitWhatTheOrderDoesNotKnow) {
  st::Order o;
  o.number = "S-1";
  o.reservation = domain::orders::kStatusManufactured;
  o.channel = st::Channel::kUnknown;
  o.value_known = true;  // a known value of 0
  o.delivery_method = "DHL Express";
  rooms_->orders = {o};
  const fixtures::Served s = Call("GET", "/api/v1/rooms/shipping/orders");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body,
            Line(R"({"room":"shipping","orders":[{"orderNumber":"S-1","name":"","value":0,)"
                 R"("delivery":"","deliveryValue":"DHL Express","deliveryLabel":"DHL Express",)"
                 R"("paymentAttribute":"","reservationStatus":"manufactured","paymentStatus":"",)"
                 R"("prescriptionStatus":"","channel":"unknown","express":false}],"queue":[]})"));
}

TEST_F(ApiRoomsTest, AMissingServiceAnswersUnavailableBeforeTheRoomIsJudged) {
  f_.options.stations.rooms = nullptr;
  f_.options.stations.config = nullptr;
  f_.options.stations.filling = nullptr;
  Rebuild();
  for (const std::string target :
       {"/api/v1/rooms/batch-print/orders", "/api/v1/rooms/office/config",
        "/api/v1/rooms/office/print-policy", "/api/v1/rooms/office/printers",
        "/api/v1/stations/filling-profile"}) {
    SCOPED_TRACE(target);
    const fixtures::Served s = Call("GET", target);
    EXPECT_EQ(s.status, 503) << s.body;
    EXPECT_EQ(CodeIn(s.body), "internal.unavailable");
  }
  // The room list needs no service.
  EXPECT_EQ(Call("GET", "/api/v1/rooms").status, 200);
}

TEST_F(ApiRoomsTest, PrintersAndPolicyFollowTheRoomsDocuments) {
  ASSERT_EQ(Call("PUT", "/api/v1/rooms/pickup/config", R"({"documents":{"invoice":false}})").status,
            200);
  // Nothing printed: no profile is asked, so even an unknown station passes.
  EXPECT_EQ(Call("GET", "/api/v1/rooms/pickup/print-policy").body,
            Line(R"({"room":"pickup","documents":[],"protocolPaper":""})"));
  EXPECT_EQ(Call("GET", "/api/v1/rooms/pickup/printers", {}, {{"X-Station-Id", "ghost"}}).body,
            Line(R"({"room":"pickup","station":"ghost","documents":[]})"));

  EXPECT_EQ(Call("GET", "/api/v1/rooms/shipping/print-policy").body,
            Line(R"({"room":"shipping","documents":["prescription","invoice","dhl"],)"
                 R"("protocolPaper":""})"));
  const fixtures::Served unknown =
      Call("GET", "/api/v1/rooms/shipping/printers", {}, {{"X-Station-Id", "ghost"}});
  EXPECT_EQ(unknown.status, 422) << unknown.body;
  EXPECT_EQ(CodeIn(unknown.body), "print.station_unknown");
  const fixtures::Served missing = Call("GET", "/api/v1/rooms/shipping/printers");
  EXPECT_EQ(missing.status, 400) << missing.body;
  EXPECT_THAT(missing.body, HasSubstr(R"("parameter":"stationId")"));

  const fixtures::Served known =
      Call("GET", "/api/v1/rooms/shipping/printers", {}, {{"X-Station-Id", "kasse-1"}});
  ASSERT_EQ(known.status, 200) << known.body;
  EXPECT_THAT(known.body, HasSubstr(R"({"room":"shipping","station":"kasse-1","documents":[)"
                                    R"({"doctype":"prescription","printer":"",)"));
  EXPECT_THAT(known.body, HasSubstr(R"({"doctype":"invoice",)"));
  EXPECT_THAT(known.body, HasSubstr(R"({"doctype":"dhl",)"));
}

TEST_F(ApiRoomsTest, ThePrintPolicyNamesTheHouseProtocolPaper) {
  ASSERT_TRUE(settings_->Patch(ctx_, Nord(), R"({"cannabis":{"protokollPageSize":"A5"}})"));
  const fixtures::Served s = Call("GET", "/api/v1/rooms/filling/print-policy");
  EXPECT_EQ(s.body,
            Line(R"({"room":"filling","documents":["label","protocol"],"protocolPaper":"A5"})"));
}

TEST_F(ApiRoomsTest, TheFillingProfileBelongsToTheCallingStation) {
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    int status;
    std::string code;
    std::string shows;
  };
  const std::vector<std::pair<std::string, std::string>> kasse = {{"X-Station-Id", "kasse-1"}};
  const std::vector<Case> cases = {
      {"no station", "GET", {}, {}, 400, "request.missing_parameter", R"("parameter":"stationId")"},
      // The chain's station step refuses text outside the station grammar
      // before any route sees it.
      {"capital letter",
       "GET",
       {{"X-Station-Id", "Kasse-1"}},
       {},
       400,
       "request.invalid_parameter",
       R"("parameter":"stationId")"},
      {"129 characters",
       "GET",
       {{"X-Station-Id", std::string(129, 'k')}},
       {},
       400,
       "request.invalid_parameter",
       R"("parameter":"stationId")"},
      {"unregistered", "GET", {{"X-Station-Id", "ghost"}}, {}, 422, "print.station_unknown", ""},
      {"unregistered save",
       "PUT",
       {{"X-Station-Id", "ghost"}},
       R"({"proposeBatch":true})",
       422,
       "print.station_unknown",
       ""},
      {"nothing stored",
       "GET",
       kasse,
       {},
       200,
       "",
       R"({"station":"kasse-1","proposeBatch":false})"},
      {"empty body",
       "PUT",
       kasse,
       {},
       400,
       "request.missing_parameter",
       R"("parameter":"proposeBatch")"},
      {"empty object", "PUT", kasse, "{}", 400, "request.missing_parameter",
       R"("parameter":"proposeBatch")"},
      {"null flag", "PUT", kasse, R"({"proposeBatch":null})", 400, "request.missing_parameter",
       R"("parameter":"proposeBatch")"},
      {"station only in the body",
       "PUT",
       {},
       R"({"stationId":"kasse-1","proposeBatch":true})",
       400,
       "request.invalid_parameter",
       R"("parameter":"stationId")"},
      {"saved", "PUT", kasse, R"({"proposeBatch":true})", 200, "",
       R"({"station":"kasse-1","proposeBatch":true})"},
      {"read back", "GET", kasse, {}, 200, "", R"({"station":"kasse-1","proposeBatch":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s =
        Call(c.method, "/api/v1/stations/filling-profile", c.body, c.headers);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(CodeIn(s.body), c.code) << s.body;
    EXPECT_THAT(s.body, HasSubstr(c.shows));
  }
}

}  // namespace
}  // namespace kalvento::httpapi::stations
