// The workstation's local device, weighing and status handlers: which
// requests they claim, the exact spelling and bare 405, the local actor and
// the routes over the workstation's own assignment, print profile and room
// printers.

#include "internal/httpapi/local/local_device_handler.h"

#include <map>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/local/local_handler_test_support.h"
#include "internal/httpapi/network/network_test_support.h"

namespace kalvento::httpapi::local {
namespace {

namespace st = domain::stations;
using fixtures::FaultOf;
using ::testing::HasSubstr;

// Keeps the last saved devices in memory, so a test can read what a PUT stored. The panic flag
// affects reading only; saving still succeeds.
class KeptAssignment final : public setup::DeviceAssignment {
 public:
  errs::Result<setup::DeviceState> Devices(const ctx::Context&) override {
    // Thrown from inside a route, this has to pass through the whole chain before RecoverPanics
    // turns it into an answer.
    if (panic) throw errs::Panic("local device test: the hardware failed");
    return setup::DeviceState{.devices = devices, .scale_running = false};
  }
  errs::Result<setup::DeviceState> SaveDevices(const ctx::Context&,
                                               const setup::Devices& d) override {
    devices = d;
    return setup::DeviceState{.devices = devices, .scale_running = false};
  }
  setup::Devices devices;
  bool panic = false;
};

// Files profiles under the station's text and ignores the tenant. A station without a saved
// profile gets an empty one, not an error.
class KeptProfiles final : public LocalPrintProfiles {
 public:
  errs::Result<st::PrintProfile> PrintProfile(const ctx::Context&, const tenant::ID&,
                                              const st::StationID& station) override {
    const auto it = profiles.find(station.String());
    return it == profiles.end() ? st::PrintProfile{} : it->second;
  }
  errs::Result<st::PrintProfile> SavePrintProfile(const ctx::Context&, const tenant::ID&,
                                                  const st::StationID& station,
                                                  const st::PrintProfile& profile) override {
    return profiles[station.String()] = profile;
  }
  std::map<std::string, st::PrintProfile> profiles;
};

// Answers the same label printer for any room and records which rooms were asked for, so a test
// can check both the number and the value of the calls.
class LabelPrinters final : public st::RoomPrinterReader {
 public:
  errs::Result<std::map<st::Document, st::PrintConfig>> RoomPrinters(const ctx::Context&,
                                                                     const tenant::ID&,
                                                                     const st::StationID&,
                                                                     st::Room room) override {
    rooms.push_back(room);
    return std::map<st::Document, st::PrintConfig>{
        {st::Document::kLabel, {.printer = "Etiketten"}}};
  }
  std::vector<st::Room> rooms;
};

// The fakes are shared with the handler by pointer, so a test can inspect or change them after
// Build. The activity recorder is passed as a raw pointer owned by f_, which as a member outlives
// the handlers that a test body creates.
class LocalDeviceHandlerTest : public ::testing::Test {
 protected:
  // Scale and print dependencies stay empty: the tests touch those routes only to see their paths
  // claimed or the actor refused, so no balance or print job is needed.
  LocalDeviceHandler Build() {
    return NewLocalDeviceHandler(LocalDeviceOptions{
        .authority = authority_.Func(),
        .devices = assignment_,
        .scale = {},
        .print = {},
        .print_profiles = profiles_,
        .room_printers = printers_,
        .logger = logx::Logger(f_.log),
        .activity = f_.activity.get(),
        .device_id = [](const ctx::Context&) { return std::string("tresen-2"); },
    });
  }
  // Sends one request through the complete chain and returns what was recorded. A JSON content
  // type is added only when there is a body; a further call is a further request, with its own log
  // line and its own release.
  static fixtures::Served Serve(const LocalDeviceHandler& h, std::string method,
                                std::string_view target, std::optional<std::string> body = {},
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (body) headers.emplace_back("Content-Type", "application/json");
    httpx::Request r = fixtures::MakeRequest(std::move(method), target, headers, std::move(body));
    // The request carries no peer address, so the chain has to answer without one.
    r.remote_addr = "";
    httpx::ResponseRecorder rec;
    h.ServeHTTP(rec, r);
    return fixtures::Served{rec.code(), rec.result_header(), rec.body()};
  }

  fixtures::Fixture f_;
  fixtures::LocalAuthority authority_;
  std::shared_ptr<KeptAssignment> assignment_ = std::make_shared<KeptAssignment>();
  std::shared_ptr<KeptProfiles> profiles_ = std::make_shared<KeptProfiles>();
  std::shared_ptr<LabelPrinters> printers_ = std::make_shared<LabelPrinters>();
};

// Asks with DELETE throughout, which "/api/v1/devices" doesn't mount, to show that claiming
// ignores the method. Rooms are claimed by their exact paths: office and pickup match, while lab
// and the other paths below office don't.
TEST_F(LocalDeviceHandlerTest, ClaimsItsCleanedPathsWhateverTheMethod) {
  const LocalDeviceHandler h = Build();
  struct Case {
    const char* target;
    bool claimed;
  };
  for (const Case& c :
       {Case{"/api/v1/devices", true}, Case{"/api/v1/devices/", true},
        Case{"/api/v1//devices", true}, Case{"/api/v1/scale/weight", true},
        Case{"/api/v1/scale/sniff", true}, Case{"/api/v1/print/test", true},
        Case{"/api/v1/workstation/print-profile", true},
        Case{"/api/v1/rooms/office/printers", true}, Case{"/api/v1/rooms/pickup/printers", true},
        Case{"/api/v1/rooms/office", false}, Case{"/api/v1/rooms/office/orders", false},
        Case{"/api/v1/rooms/lab/printers", false}, Case{"/api/v1/workstation", false},
        Case{"/api/v1/print/documents", false}, Case{"/api/v1/orders", false}}) {
    EXPECT_EQ(h.Handles(fixtures::MakeRequest("DELETE", c.target)), c.claimed) << c.target;
  }
}

// These paths are all claimed by Handles, so a wrong spelling or method has to be answered here.
TEST_F(LocalDeviceHandlerTest, HoldsRequestsToTheirExactSpellingAndMethods) {
  const LocalDeviceHandler h = Build();
  EXPECT_EQ(
      FaultOf(Serve(h, "GET", "/api/v1/devices/").status, Serve(h, "GET", "/api/v1/devices/").body),
      "400 request.invalid_parameter");
  EXPECT_EQ(Serve(h, "GET", "/api/v1/d%65vices").status, 400);
  // The path and method are right; the Upgrade header alone brings the 400.
  EXPECT_EQ(Serve(h, "GET", "/api/v1/devices", {}, {{"Upgrade", "websocket"}}).status, 400);
  const fixtures::Served deleted = Serve(h, "DELETE", "/api/v1/devices");
  EXPECT_EQ(deleted.status, 405);
  EXPECT_EQ(deleted.body, "");
  // The 405 is written by the chain's own step before the mux is reached, so it has neither a body
  // nor a list of allowed methods.
  EXPECT_FALSE(deleted.header.Has("Allow"));
  EXPECT_EQ(*authority_.releases, 0) << "refused before the actor";
}

// Follows writes through to the fakes and reads one back, which shows that the routes work on the
// objects given to Build.
TEST_F(LocalDeviceHandlerTest, LetsAPharmacistConfigureTheWorkstationsOwnDevices) {
  const LocalDeviceHandler h = Build();
  const fixtures::Served devices =
      Serve(h, "PUT", "/api/v1/devices", R"({"printer":"Etiketten","scale":"","cardReader":""})");
  EXPECT_EQ(devices.status, 200) << devices.body;
  EXPECT_EQ(assignment_->devices.printer, "Etiketten");

  const fixtures::Served profile = Serve(h, "PUT", "/api/v1/workstation/print-profile",
                                         R"({"default":{"printer":"Etiketten"}})");
  EXPECT_EQ(profile.status, 200) << profile.body;
  // Neither the path nor the body names a station, so the key has to come from the station that
  // the actor step put into the context.
  EXPECT_EQ(profiles_->profiles.at("tresen-2").default_config.printer, "Etiketten");
  EXPECT_THAT(Serve(h, "GET", "/api/v1/workstation/print-profile").body,
              HasSubstr(R"("printer":"Etiketten")"));

  const fixtures::Served rooms = Serve(h, "GET", "/api/v1/rooms/office/printers");
  EXPECT_EQ(rooms.status, 200) << rooms.body;
  EXPECT_THAT(rooms.body, HasSubstr(R"({"room":"office","station":"tresen-2","documents":[)"
                                    R"({"doctype":"label","printer":"Etiketten")"));
  // Comparing the whole list also proves that the reader was asked exactly once.
  EXPECT_EQ(printers_->rooms, std::vector<st::Room>{st::Room::kOffice});
  // Four requests reached the actor step: two PUTs and two GETs, each releasing its actor once.
  EXPECT_EQ(*authority_.releases, 4);
  // The activity names the matched route and the workstation's device.
  ASSERT_FALSE(f_.activity->events().empty());
  // The last event belongs to the latest request, the GET for the office printers.
  EXPECT_EQ(f_.activity->events().back().route, "GET /api/v1/rooms/office/printers");
  EXPECT_EQ(f_.activity->events().back().device_id, "tresen-2");
}

// Takes the refusals in the order of the actor step: first the session (401), then the capability
// (403), then a failure behind both (500). Each call builds a fresh handler, but all of them share
// the fixture's log and its release counter.
TEST_F(LocalDeviceHandlerTest, RefusesOtherActorsAndAnswersPanics) {
  authority_.session.tenant = tenant::Demo();
  // Status and body come from separate calls, so this one check sends two requests.
  EXPECT_EQ(FaultOf(Serve(Build(), "POST", "/api/v1/scale/tare", "{}").status,
                    Serve(Build(), "POST", "/api/v1/scale/tare", "{}").body),
            "401 auth.required");
  // A demonstration's workstation holds only the simulators: its session
  // may use them.
  authority_.demonstration = true;
  EXPECT_EQ(Serve(Build(), "GET", "/api/v1/devices").status, 200);
  authority_.demonstration = false;
  authority_.session.tenant = tenant::MustParse("apotheke-nord");
  // The session check doesn't look at the role, so this actor passes it and fails at the
  // capability for writing.
  authority_.session.role = static_cast<authz::Role>(9);
  *authority_.releases = 0;
  EXPECT_EQ(Serve(Build(), "PUT", "/api/v1/devices", "{}").status, 403);
  // The next handler never ran, yet the release did, because it is tied to the scope and not to
  // success.
  EXPECT_EQ(*authority_.releases, 1) << "released after the capability refusal";

  // The role has to be valid again, or the request would end with 403 and never reach the
  // assignment that throws.
  authority_.session.role = authz::Role::kPharmacist;
  assignment_->panic = true;
  const fixtures::Served failed = Serve(Build(), "GET", "/api/v1/devices");
  EXPECT_EQ(FaultOf(failed.status, failed.body), "500 internal.error");
  // The request id was set before the route threw and must still be in the recovered answer.
  EXPECT_FALSE(failed.header.Get("X-Request-Id").empty());
  // Two refused demonstration requests, one served, one refused for its role and one that threw
  // make five, so refusals and failures are logged as well.
  EXPECT_EQ(f_.RequestLines().size(), 5u);
}

TEST_F(LocalDeviceHandlerTest, WeighsOnlyThroughAGivenHandler) {
  const LocalDeviceHandler missing = NewLocalWeighingHandler(authority_.Func(), nullptr);
  // Claimed despite the trailing slash and the GET, although only POST on the exact path is
  // mounted.
  EXPECT_TRUE(missing.Handles(fixtures::MakeRequest("GET", "/api/v1/scan/weight/")));
  // With a valid actor the request passes every check, so the 503 comes from the handler put in
  // place of the missing one.
  EXPECT_EQ(FaultOf(Serve(missing, "POST", "/api/v1/scan/weight", "{}").status,
                    Serve(missing, "POST", "/api/v1/scan/weight", "{}").body),
            "503 internal.unavailable");
  fixtures::Reached reached;
  const LocalDeviceHandler given = NewLocalWeighingHandler(authority_.Func(), reached.handler());
  // 299 is the answer of the fixture's handler; no step of the chain writes it here, so it shows
  // that the given handler was reached.
  EXPECT_EQ(Serve(given, "POST", "/api/v1/scan/weight", "{}").status, 299);
  // The method table holds only POST for this path, so a given handler isn't called for GET.
  EXPECT_EQ(Serve(given, "GET", "/api/v1/scan/weight").status, 405);
}

// Covers claiming and serving separately, since ServeHTTP calls the probe without consulting
// Handles or the mux.
TEST(LocalDeviceStatusHandlerTest, HandsEveryMethodOfItsPathToTheProbe) {
  fixtures::Reached probe;
  const LocalDeviceStatusHandler h = NewLocalDeviceStatusHandler(probe.handler());
  for (const char* target : {"/api/v1/auth/device-status", "/api/v1/auth/device-status/",
                             "/api/v1//auth/device-status"}) {
    EXPECT_TRUE(h.Handles(fixtures::MakeRequest("GET", target))) << target;
  }
  // A sibling path and a path below the route are both left alone, as the pattern matches one path
  // and not a prefix.
  for (const char* target : {"/api/v1/auth/device-session", "/api/v1/auth/device-status/x"}) {
    EXPECT_FALSE(h.Handles(fixtures::MakeRequest("GET", target))) << target;
  }
  for (const char* method : {"GET", "POST", "DELETE"}) {
    httpx::Request r = fixtures::MakeRequest(method, "/api/v1/auth/device-status?x=1");
    httpx::ResponseRecorder rec;
    h.ServeHTTP(rec, r);
    EXPECT_EQ(rec.code(), 299) << method;
  }
  // A null probe is replaced when the handler is built. Unlike the weighing route, this 503 comes
  // without an authority, as no actor step stands before it.
  const LocalDeviceStatusHandler unanswered = NewLocalDeviceStatusHandler(nullptr);
  httpx::Request r = fixtures::MakeRequest("GET", "/api/v1/auth/device-status");
  httpx::ResponseRecorder rec;
  unanswered.ServeHTTP(rec, r);
  EXPECT_EQ(rec.code(), 503);
}

}  // namespace
}  // namespace kalvento::httpapi::local
