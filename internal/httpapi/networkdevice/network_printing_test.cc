// The network print route of a paired device's handler: which requests it
// takes, the strict call body, the caller held to the device's pharmacy and
// station, and the bound of the prepared document it hands out.

#include "internal/httpapi/networkdevice/network_printing.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/stations/registry.h"
#include "internal/httpapi/network/network_test_support.h"
#include "internal/services/signin/source_test_support.h"

namespace kalvento::httpapi::networkdevice {
namespace {

namespace np = networkprinting;
using fixtures::CodeIn;
using fixtures::FaultOf;
using ::testing::HasSubstr;

const tenant::ID kPrintingNord = tenant::MustParse("apotheke-nord");
// Both the handler and Token() use this generation; with different values every token here would
// be refused.
const std::string kPrintingGeneration(32, 'e');

// Every device is the station it names.
class OwnStations final : public domain::stations::WorkstationRepository {
 public:
  // Returning the device's own id as the station is what lets the tests expect "tresen-2" both as
  // device and as station.
  errs::Result<domain::stations::WorkstationState> CurrentWorkstation(
      const ctx::Context&, const tenant::ID&,
      const domain::stations::WorkstationIdentity& identity) override {
    return domain::stations::WorkstationState{
        .station = {.id = identity.id, .label = identity.label, .room = {}}};
  }
};

// Keeps the calls and answers each with a prepared document of the set size.
class FakeCoordinator final : public NetworkPrintService {
 public:
  errs::Result<np::Answer> Call(const ctx::Context& c, const np::Call& call) override {
    // The panic comes before the call is recorded, so a panicking request leaves no entry in
    // calls.
    if (panic) throw errs::Panic("network printing test: the coordinator failed");
    // Recorded before the actor is checked. An empty list therefore means that the route refused
    // the request itself and the coordinator was not reached.
    calls.push_back(call);
    // Reads the actor as the coordinator would, from the context it is handed, which shows that
    // the route passes on the context holding it.
    KV_ASSIGN_OR_RETURN(np::Actor actor, NetworkPrintActor(c));
    np::Answer answer{.id = call.id, .actor = actor, .state = np::AnswerState::kPrepared};
    answer.prepared.emplace();
    answer.prepared->document.bytes = std::string(document_bytes, 'x');
    return answer;
  }
  // Read and set by the tests between requests. The handlers Rebuild makes share one coordinator,
  // so these values outlast a rebuild.
  std::vector<np::Call> calls;
  std::size_t document_bytes = 0;
  bool panic = false;
};

class NetworkPrintingTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the fixture and coordinator are
  // ready. The assertion sits in Rebuild because a fatal one cannot stand in a constructor itself.
  NetworkPrintingTest() { Rebuild(0); }

  // Replaces the handler with one of another document budget, where 0 means the default.
  // Everything else about the device stays the same.
  void Rebuild(std::int64_t max_document_bytes) {
    auto built = NewNetworkDeviceHandler(
        f_.options,
        NetworkDeviceOptions{.hardware = nullptr,
                             .local_printing = coordinator_,
                             .local_print_max_document_bytes = max_document_bytes,
                             .tenant = kPrintingNord,
                             .id = "tresen-2",
                             .name = "Tresen 2",
                             .enrollment_generation = kPrintingGeneration,
                             .workstations = std::make_shared<OwnStations>(),
                             .accounts = std::make_shared<signin::fixtures::UnusedSource>(),
                             .approver = nullptr});
    ASSERT_TRUE(built) << built.error().Message();
    handler_ = *built;
  }

  // Signs for the same device and generation whichever pharmacy is asked for, so a token for
  // another pharmacy is wrong in its pharmacy alone.
  std::string Token(const tenant::ID& pharmacy = kPrintingNord) {
    kalvento::auth::Signer device =
        *f_.signer.ForEnrollment(pharmacy, "tresen-2", kPrintingGeneration);
    return *device.Issue(kalvento::auth::Identity{.subject = "u-anna",
                                                  .scope = authz::Scope::kTenant,
                                                  .tenant = pharmacy,
                                                  .role = authz::Role::kPharmacist,
                                                  .version = 1});
  }

  // Sends a request of the signed-in pharmacist of the device's own pharmacy. Tests that need
  // another token or none call ServeHandler directly.
  fixtures::Served Post(std::string_view target, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Cookie", "kalvento_session=" + Token());
    headers.emplace_back("Content-Type", "application/json");
    return fixtures::ServeHandler(handler_, "POST", target, std::move(headers), std::move(body));
  }

  fixtures::Fixture f_;
  std::shared_ptr<FakeCoordinator> coordinator_ = std::make_shared<FakeCoordinator>();
  httpx::Handler handler_;
};

// A small valid call for the tests in which the content of the call does not matter.
constexpr std::string_view kReceipt = R"({"action":"receipt","id":"job-1","index":1})";

// A path the route claims but does not match exactly gets 400 from the print route, while one it
// does not claim goes to the API and gets 404. The encoded "%6cocal" shows that the spelling
// counts and not just the decoded path.
TEST_F(NetworkPrintingTest, TakesOnlyTheExactRoute) {
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* want;
  };
  // The wanted text is the status, a space and the fault code; a success has no code, hence "200 "
  // with the space at its end.
  const Case cases[] = {
      {"POST", "/api/v1/print/local", {}, "200 "},
      {"POST", "/api/v1/print/local/", {}, "400 request.invalid_parameter"},
      {"POST", "/api/v1/print//local", {}, "400 request.invalid_parameter"},
      {"POST", "/api/v1/print/local/more", {}, "400 request.invalid_parameter"},
      {"POST", "/api/v1/print/local?x=1", {}, "400 request.invalid_parameter"},
      {"POST", "/api/v1/print/%6cocal", {}, "400 request.invalid_parameter"},
      {"POST", "/api/v1/print/local", {{"Upgrade", "websocket"}}, "400 request.invalid_parameter"},
      {"GET", "/api/v1/print/local", {}, "405 request.method_not_allowed"},
      // Only extending the last segment is another path: the API's.
      {"POST", "/api/v1/print/locally", {}, "404 resource.not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    std::vector<std::pair<std::string, std::string>> headers = c.headers;
    headers.emplace_back("Cookie", "kalvento_session=" + Token());
    headers.emplace_back("Content-Type", "application/json");
    // The GET goes out without a body, so nothing but its method sets it apart from the first
    // case.
    const fixtures::Served s = fixtures::ServeHandler(
        handler_, c.method, c.target, headers,
        std::string_view(c.method) == "GET" ? std::optional<std::string>() : std::string(kReceipt));
    EXPECT_EQ(FaultOf(s.status, s.body), c.want) << s.body;
    // A 405 has to name the methods that are allowed, and here that is POST alone.
    if (s.status == 405) {
      EXPECT_EQ(s.header.Get("Allow"), "POST");
    }
  }
}

TEST_F(NetworkPrintingTest, PrintsForTheCallersOwnStationOnly) {
  // The call's form carries no station; naming one is refused outright.
  const fixtures::Served named =
      Post("/api/v1/print/local",
           R"({"action":"begin","id":"job-1","kind":"single","request":{"Station":"tresen-9"}})");
  EXPECT_EQ(FaultOf(named.status, named.body), "400 request.malformed_json");

  // An empty object and a null for the station pass the decoder, unlike the name above. Single and
  // batch parts are sent together so that one call shows the station being filled into both.
  const fixtures::Served s = Post(
      "/api/v1/print/local",
      R"({"action":"begin","id":"job-1","kind":"single","request":{"Doc":1,"Order":"A-1","Station":{}},)"
      R"("batch":{"Station":null}})");
  ASSERT_EQ(s.status, 200) << s.body;
  // Exactly one call also proves that the refused one before it did not get as far as the
  // coordinator.
  ASSERT_EQ(coordinator_->calls.size(), 1u);
  EXPECT_EQ(coordinator_->calls[0].request->station.String(), "tresen-2");
  EXPECT_EQ(coordinator_->calls[0].batch->station.String(), "tresen-2");
  EXPECT_EQ(s.header.Get("Cache-Control"), "no-store");
  // The fake echoes the actor it was given, so this checks the values the route stored: pharmacy
  // and device from the handler, user from the session, station from the lookup.
  EXPECT_THAT(s.body, HasSubstr(R"("actor":{"tenant":"apotheke-nord","deviceId":"tresen-2",)"
                                R"("workstation":"tresen-2","userId":"u-anna",)"));
}

TEST_F(NetworkPrintingTest, RefusesMalformedAndOversizedCalls) {
  // "action" and "Action" count as the same member given twice. Accepting both would leave open
  // which of them decides.
  const fixtures::Served twice =
      Post("/api/v1/print/local", R"({"action":"receipt","Action":"begin","id":"job-1"})");
  EXPECT_EQ(FaultOf(twice.status, twice.body), "400 request.malformed_json");
  const fixtures::Served unknown = Post("/api/v1/print/local", R"({"action":"receipt","x":1})");
  EXPECT_EQ(FaultOf(unknown.status, unknown.body), "400 request.malformed_json");

  std::string large = R"({"action":"receipt","id":")";
  // The opening text has 26 characters and the closing quote and brace 2, so 1,048,549 letters
  // bring the body to 1,048,577 bytes, one more than the limit.
  large += std::string(1'048'577 - large.size() - 2, 'j') + "\"}";
  ASSERT_EQ(large.size(), 1'048'577u);
  const fixtures::Served big = Post("/api/v1/print/local", large);
  EXPECT_EQ(FaultOf(big.status, big.body), "413 request.body_too_large");
  EXPECT_THAT(big.body, HasSubstr(R"("limit":1048576)"));
  // All three bodies were turned away before the coordinator was asked.
  EXPECT_TRUE(coordinator_->calls.empty());
}

// The first request has a properly signed token of another pharmacy, the second has no cookie.
// Both must get the same answer, so the client cannot tell the cases apart.
TEST_F(NetworkPrintingTest, NeedsASessionOfTheDevicesPharmacy) {
  std::vector<std::pair<std::string, std::string>> headers{
      {"Cookie", "kalvento_session=" + Token(tenant::MustParse("apotheke-sued"))},
      {"Content-Type", "application/json"}};
  const fixtures::Served other = fixtures::ServeHandler(handler_, "POST", "/api/v1/print/local",
                                                        headers, std::string(kReceipt));
  EXPECT_EQ(FaultOf(other.status, other.body), "401 auth.required");
  const fixtures::Served none =
      fixtures::ServeHandler(handler_, "POST", "/api/v1/print/local",
                             {{"Content-Type", "application/json"}}, std::string(kReceipt));
  EXPECT_EQ(FaultOf(none.status, none.body), "401 auth.required");
  EXPECT_TRUE(coordinator_->calls.empty());
}

TEST_F(NetworkPrintingTest, HandsOutDocumentsUpToTheDevicesBudget) {
  // A small budget lets the edge be tested with tiny documents: 64 bytes are handed out, 65 are
  // not.
  Rebuild(64);
  coordinator_->document_bytes = 64;
  EXPECT_EQ(Post("/api/v1/print/local", std::string(kReceipt)).status, 200);
  coordinator_->document_bytes = 65;
  const fixtures::Served over = Post("/api/v1/print/local", std::string(kReceipt));
  // The coordinator did its work here; it is the route that holds back the oversized document.
  EXPECT_EQ(FaultOf(over.status, over.body), "503 internal.unavailable");
  // Traced: (52,428,800 + 2) / 3 is 17,476,267 in whole numbers, times 4 is 69,905,068, plus
  // 2,097,152 is 72,002,220.
  EXPECT_EQ(MaxNetworkPrintAnswerBytes(52'428'800), 72'002'220);
}

// The first request shows what one print call leaves in the activity record. The second shows that
// a panic in the coordinator still ends in a complete answer with request id and security headers.
TEST_F(NetworkPrintingTest, LogsOnceAndAnswersAPanic) {
  ASSERT_EQ(Post("/api/v1/print/local", std::string(kReceipt)).status, 200);
  ASSERT_EQ(f_.activity->events().size(), 1u);
  // The print chain has no step that notes a route, so the event's route stays empty while the
  // device is recorded.
  EXPECT_EQ(f_.activity->events()[0].route, "");
  EXPECT_EQ(f_.activity->events()[0].device_id, "tresen-2");

  coordinator_->panic = true;
  const fixtures::Served failed = Post("/api/v1/print/local", std::string(kReceipt));
  EXPECT_EQ(FaultOf(failed.status, failed.body), "500 internal.error");
  EXPECT_FALSE(failed.header.Get("X-Request-Id").empty());
  EXPECT_EQ(failed.header.Get("X-Content-Type-Options"), "nosniff");
  // One line for each of the two requests, so the panicking one is logged as well and not logged
  // twice.
  EXPECT_EQ(f_.RequestLines().size(), 2u);
}

}  // namespace
}  // namespace kalvento::httpapi::networkdevice
