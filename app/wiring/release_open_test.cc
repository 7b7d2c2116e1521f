/*
 * Tests how a release finds its approver, from the single registry up to the running HTTP server.
 * The first tests replace the account service with a stub that gives one fixed answer and open the
 * release from small files in a temporary directory. One test covers the qualified station, which
 * can be absent without being an error. The last one builds the whole handler over a migrated
 * database and releases a product type through real requests. The approver "u-anna" of the
 * pharmacy "nord" with the password "geheim" links the helpers, the accounts file and the
 * sessions, so these values must change together.
 */
#include "app/wiring/release_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/apptest/runtime_store_test_support.h"
#include "app/apptest/test_support.h"
#include "app/runtime/open_store.h"
#include "app/wiring/integrations_open.h"
#include "app/wiring/new_handler.h"
#include "app/wiring/release_parts.h"
#include "app/wiring/session_parts.h"
#include "internal/integrations/release/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/auth/signer.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/release_accounts.h"
#include "internal/services/signin/source_test_support.h"

namespace kalvento::app::wiring {
namespace {

namespace rel = ::kalvento::integrations::release;

// 32 bytes long. The tests that expect the release to open share it; the case with an empty key
// below is refused.
const std::string kReleaseStationKey(32, 's');

// The approver of the pharmacy "nord" whose password is "geheim".
std::string Approver() {
  // The hash is computed at run time, so the JSON holds no plain password and still matches
  // "geheim". The user id and the pharmacy must equal the subject and the tenant of the sessions
  // used below.
  return R"({"userId":"u-anna","username":"anna","displayName":"Anna Apothekerin",)"
         R"("role":"pharmacist","pharmacyId":"nord","passwordHash":")" +
         auth::HashPIN("geheim").value() + R"(","active":true})";
}

// Writes text to name in dir with the mode given, and gives its path.
std::string WriteFile(const apptest::TempDir& dir, const std::string& name, const std::string& text,
                      mode_t mode = 0600) {
  const std::string path = dir.Join(name);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its mode is set and before the code under test reads it.
  std::ofstream(path) << text;
  // The mode is set explicitly because the umask would otherwise influence the mode of a newly
  // created file.
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// An account service that answers every re-authentication with one outcome.
class OneAnswerSignIn final : public signin::fixtures::UnusedSource {
 public:
  explicit OneAnswerSignIn(errs::Result<accounts::Identity> answer) : answer_(std::move(answer)) {}
  errs::Result<accounts::Identity> Reauthenticate(
      const ctx::Context&, const accounts::Reauthentication& request) override {
    // Recorded so that a test can see what the registry passes on: the tenant has to arrive as the
    // pharmacy id and the password unchanged.
    asked_pharmacy = request.pharmacy_id;
    asked_password = std::string(request.password.view());
    // A copy is returned, so the stub can be asked repeatedly with the same outcome.
    return answer_;
  }

  std::string asked_pharmacy;
  std::string asked_password;

 private:
  errs::Result<accounts::Identity> answer_;
};

// Separates two kinds of failure. Trouble on the service's side must become
// kErrRegistryUnreachable, so that it is not mistaken for a wrong password, while a real refusal
// must reach the caller as it is.
TEST(ApproverRegistryTest, TheAccountServicesTroubleIsUnansweredAndARefusalPasses) {
  struct Case {
    std::string name;
    errs::Error answer;
    // Empty: the answer comes back unchanged.
    std::string unanswered;
  };
  // The expected text ends with the error's code where it has one: Internal("boom") shows
  // "internal.error" and not "boom". An error without a code, such as "connection reset", shows
  // its own message.
  const std::vector<Case> cases = {
      {"internal.error", apperr::Internal(errs::New("boom")),
       "release: the credential registry did not answer: internal.error"},
      {"setup.incomplete", apperr::New("setup.incomplete"),
       "release: the credential registry did not answer: setup.incomplete"},
      {"accountservice.unreachable", apperr::New("accountservice.unreachable"),
       "release: the credential registry did not answer: accountservice.unreachable"},
      {"internal.unavailable", apperr::New("internal.unavailable"),
       "release: the credential registry did not answer: internal.unavailable"},
      {"no fault", errs::New("connection reset"),
       "release: the credential registry did not answer: connection reset"},
      {"a wrong password", apperr::Unauthenticated("auth.invalid_credentials"), ""},
      {"a suspended account", apperr::Forbidden("account.suspended"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signin::ApproverRegistry registry(std::make_shared<OneAnswerSignIn>(errs::Fail(c.answer)));
    auto got = registry.Reauthenticate(
        ctx::Background(),
        {.tenant = tenant::MustParse("nord"), .user_id = "u1", .password = ossl::SecretBytes("x")});
    ASSERT_FALSE(got);
    // An empty text marks a refusal. It must equal the original error and must not match the
    // unreachable marker, or callers would treat a wrong password as an outage.
    if (c.unanswered.empty()) {
      EXPECT_EQ(got.error(), c.answer);
      EXPECT_FALSE(errs::Is(got.error(), rel::kErrRegistryUnreachable));
    } else {
      // Both are checked: the marker that callers branch on and the exact text that a reader of
      // the log depends on.
      EXPECT_TRUE(errs::Is(got.error(), rel::kErrRegistryUnreachable));
      EXPECT_EQ(got.error().Message(), c.unanswered);
    }
  }

  // The successful path needs a source that is kept here, because the test reads afterwards what
  // the stub was asked.
  auto source = std::make_shared<OneAnswerSignIn>(accounts::Identity{.user_id = "u1",
                                                                     .pharmacy_id = "nord",
                                                                     .username = "emuster",
                                                                     .display_name = "Erika",
                                                                     .role = "pharmacist",
                                                                     .active = true});
  signin::ApproverRegistry registry(source);
  auto found =
      registry.Reauthenticate(ctx::Background(), {.tenant = tenant::MustParse("nord"),
                                                  .user_id = "u1",
                                                  .password = ossl::SecretBytes("geheim")});
  ASSERT_TRUE(found) << found.error().Message();
  // The request carried the tenant "nord", and the stub must have seen the same text as its
  // pharmacy id.
  EXPECT_EQ(source->asked_pharmacy, "nord");
  EXPECT_EQ(source->asked_password, "geheim");
  EXPECT_EQ(found->username, "emuster");
  EXPECT_EQ(found->display_name, "Erika");
  EXPECT_EQ(found->pharmacy_id, "nord");
  EXPECT_TRUE(found->active);
}

// Runs the three choices in their order of precedence. For each, the flag, an actual password
// check and the start announcement have to agree.
TEST(ReleaseOpenTest, TheRegistryIsTheFilesTheAccountServicesOrNobodys) {
  const apptest::TempDir dir;
  const std::string accounts = WriteFile(dir, "accounts.json", "[" + Approver() + "]");
  // This account service refuses everyone. In the first case "geheim" can therefore succeed only
  // through the file, which proves that the file wins although a source is also given.
  const auto reauth = std::make_shared<OneAnswerSignIn>(
      errs::Fail(apperr::Unauthenticated("auth.invalid_credentials")));
  struct Case {
    std::string name;
    std::string accounts_file;
    std::shared_ptr<signin::AccountSource> reauth;
    // This says that somebody could approve, not that this password does. The account service case
    // has true here and false for "geheim", because its stub refuses.
    bool approves;
    // Whether the approver's password "geheim" approves.
    bool geheim_approves;
    // Text expected in the first announced line. "configured" appears for both kinds of approver,
    // and only the last case names the missing setting.
    std::string approval;
  };
  const std::vector<Case> cases = {
      {"the file first", accounts, reauth, true, true, "releaseApproval=configured"},
      {"the account service", "", reauth, true, false, "releaseApproval=configured"},
      {"nobody", "", nullptr, false, false,
       R"x(releaseApproval="none: nobody can approve a release (KALVENTO_RELEASE_ACCOUNTS_FILE)")x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseInputs in{.now = clock::Now, .station_key = kReleaseStationKey, .reauth = c.reauth};
    in.settings.accounts_file = c.accounts_file;
    auto opened = OpenRelease(in);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(opened->approves, c.approves);
    // No agent URL is set and this is no demonstration, so the signature mode is off. The password
    // approver is still present and is used below, independent of that mode.
    EXPECT_EQ(opened->adapters.mode, rel::Mode::kOff);
    auth::Session session;
    // Subject and tenant match the account written by Approver(), so the file's registry can find
    // it.
    session.subject = "u-anna";
    session.scope = authz::Scope::kTenant;
    session.tenant = tenant::MustParse("nord");
    auto approver = opened->adapters.approver->Confirm(ctx::Background(), session, "geheim");
    EXPECT_EQ(static_cast<bool>(approver), c.geheim_approves)
        << (approver ? "" : approver.error().Message());
    if (!approver) {
      // An empty registry refuses with the same code as a wrong password, so the caller cannot
      // tell the two cases apart from the answer.
      EXPECT_TRUE(apperr::HasCode(approver.error(), "auth.invalid_credentials"));
    }

    auto capture = std::make_shared<logx::CaptureHandler>();
    Announce({}, {.mode = opened->adapters.mode, .approves = opened->approves}, {},
             logx::Logger(capture));
    // The facts come first, a warning about simulated systems after them.
    ASSERT_FALSE(capture->Lines().empty());
    // Only the first line is searched, since warnings may follow it. The line itself is printed
    // when the text is missing.
    EXPECT_NE(capture->Lines()[0].find(c.approval), std::string::npos) << capture->Lines()[0];
  }
}

// Each case breaks one input and leaves the others usable or empty, so the error can come from
// that input alone.
TEST(ReleaseOpenTest, TheFilesAndTheReleaseKeyStopTheStart) {
  const apptest::TempDir dir;
  struct Case {
    std::string name;
    std::string accounts_file;
    std::string token_file;
    std::string station_key;
    std::string error;
  };
  // The token file holds only a space and a newline, yet it is expected to count as empty. Empty
  // paths are not errors in themselves: the last case gets past both files and fails at the
  // release key.
  const std::vector<Case> cases = {
      {"an unreadable accounts file", dir.Join("none"), "", kReleaseStationKey,
       "KALVENTO_RELEASE_ACCOUNTS_FILE: cannot be read: "},
      {"two accounts with one id",
       WriteFile(dir, "twice.json", "[" + Approver() + "," + Approver() + "]"), "",
       kReleaseStationKey,
       R"(release: unusable configuration: two simulated accounts share the user id)"},
      {"an empty token file", "", WriteFile(dir, "token", " \n"), kReleaseStationKey,
       "KALVENTO_RELEASE_AGENT_TOKEN_FILE: the file is empty"},
      {"no release key", "", "", "", "release: unusable release key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseInputs in{.now = clock::Now, .station_key = c.station_key};
    in.settings.accounts_file = c.accounts_file;
    in.settings.agent_token_file = c.token_file;
    auto opened = OpenRelease(in);
    ASSERT_FALSE(opened);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The unreadable file needs it, because its message goes on after "cannot be read: ".
    EXPECT_EQ(opened.error().Message().rfind(c.error, 0), 0u) << opened.error().Message();
  }
}

// Follows the mode through three settings: an agent with a verified card reader, a demonstration
// without an agent, and the same demonstration with signatures disabled.
TEST(ReleaseOpenTest, TheAgentGetsTheTokenAndTheModeFollowsTheSettings) {
  const apptest::TempDir dir;
  ReleaseInputs in{.now = clock::Now, .station_key = kReleaseStationKey};
  in.settings.agent_url = "http://127.0.0.1:8088";
  in.settings.card_reader_verified = true;
  // The token is written with spaces around it and a newline, as a file edited by hand may
  // contain, and opening must accept that.
  in.settings.agent_token_file = WriteFile(dir, "token", "  tok-1\n");
  auto agent = OpenRelease(in);
  ASSERT_TRUE(agent) << agent.error().Message();
  EXPECT_EQ(agent->adapters.mode, rel::Mode::kSignatureAgent);

  ReleaseInputs demo{.demonstration = true, .now = clock::Now, .station_key = kReleaseStationKey};
  auto simulated = OpenRelease(demo);
  ASSERT_TRUE(simulated) << simulated.error().Message();
  EXPECT_EQ(simulated->adapters.mode, rel::Mode::kSimulated);
  // Disabling takes precedence over the demonstration: the same inputs that gave kSimulated now
  // give kOff.
  demo.settings.qes_disabled = true;
  EXPECT_EQ(OpenRelease(demo)->adapters.mode, rel::Mode::kOff);
}

// A missing clock is an error, whereas missing sessions or a missing signer give a successful
// result with nothing in it.
TEST(QESStationTest, NeedsAClockAndIsAbsentWithoutSessionsOrSigner) {
  const auto sessions = std::make_shared<signin::MemoryAccountSessions>();
  const auto signer = rel::NewSigner(kReleaseStationKey).value();
  // Sessions and signer are both present, so the clock is the only thing that can be refused.
  auto no_clock = OpenQESStation(sessions, signer, nullptr, nullptr);
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().Message(),
            "app: the qualified station needs a clock; a ticket dates a § 8 record");
  // The pairs leave out one part at a time: first the sessions with the signer present, then the
  // signer with the sessions present. Either gap alone must leave the station absent.
  for (const auto& [with_sessions, with_signer] :
       {std::pair{false, true}, std::pair{true, false}}) {
    auto none = OpenQESStation(with_sessions ? sessions : nullptr, with_signer ? signer : nullptr,
                               nullptr, clock::Now);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_EQ(none->identifier, nullptr);
    EXPECT_EQ(none->signing.handshake, nullptr);
  }
  // The trust store is null here too, and the station still opens: trust is not one of the parts
  // that decide whether it exists.
  auto station = OpenQESStation(sessions, signer, nullptr, clock::Now);
  ASSERT_TRUE(station) << station.error().Message();
  EXPECT_NE(station->identifier, nullptr);
  EXPECT_NE(station->signing.handshake, nullptr);
  EXPECT_NE(station->signing.issued, nullptr);
}

// The runtime as it serves a pharmacy whose release accounts file names
// its approver: a product type released over a real listener with the
// file's password, the account service's sign-in left aside (the session
// is issued with the runtime's own session key).
class ApiReleaseCompositionTest : public apptest::MigratedStoreTest {
 protected:
  struct Answer {
    int status = 0;
    std::string body;
  };

  // Opens a new connection for each request, and "Connection: close" asks the server to end it
  // after the answer. Failed expectations are recorded without stopping the call, so the caller
  // still receives a status to check.
  static Answer Call(int port, const std::string& method, const std::string& target,
                     const std::string& body, const std::string& cookie) {
    httpx::servertest::RawClient client(port, std::chrono::seconds(60));
    EXPECT_TRUE(client.connected());
    // Content-Length counts bytes, which is what body.size() gives. In UTF-8 the "ü" of "Blüten"
    // adds two, so a count of characters would cut the body short.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Connection: close\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                          "Cookie: " + cookie + "\r\n\r\n";
    EXPECT_TRUE(client.Send(request + body));
    const httpx::servertest::Answer got = httpx::servertest::ReadAnswer(client);
    EXPECT_TRUE(got.ok);
    return Answer{got.status, got.body};
  }
};

// Proves that the accounts file reaches the release endpoint through the whole composition:
// settings, announcement, session, and a refused and an accepted password.
TEST_F(ApiReleaseCompositionTest, AProductTypeIsReleasedWithTheFilesApprover) {
  const tenant::ID nord = tenant::MustParse("nord");
  {
    // The pharmacy's setup is completed through a store of its own, which is closed before the
    // handler is built over the same configuration.
    auto st = runtime::OpenStore(logx::Default(), RuntimeConfig());
    ASSERT_TRUE(st) << st.error().Message();
    auto completed =
        setup::Repository(**st).Complete(ctx::Background(), apptest::NordPharmacyRecord());
    ASSERT_TRUE(completed) << completed.error().Message();
    ASSERT_TRUE((*st)->Close());
  }
  // A copy is changed, and the fixture's own configuration stays without an accounts file.
  config::Config inner = RuntimeConfig().Inner();
  inner.integrations.release.accounts_file =
      WriteFile(dir_, "approvers.json", "[" + Approver() + "]");
  const startup::Config config(std::move(inner));
  const auto log = std::make_shared<logx::CaptureHandler>(logx::Level::kInfo);
  auto built = NewHandler(Options{.config = config, .logger = logx::Logger(log)});
  ASSERT_TRUE(built) << built.error().Message();
  bool announced = false;
  // The handler logs while it is being built, so the announcement is searched for in all captured
  // lines and not at a fixed position.
  for (const std::string& line : log->Lines()) {
    if (line.find("releaseApproval=configured") != std::string::npos) announced = true;
  }
  EXPECT_TRUE(announced);

  // A session of this runtime: the runtime refuses one issued before it
  // began keeping sessions (whole seconds, as tokens carry) that it never
  // signed in, as a session of an ended server process.
  const std::string token =
      NewSessionSigner(
          config,
          {auth::WithClock([] { return std::chrono::ceil<std::chrono::seconds>(clock::Now()); })})
          .value()
          .Issue(auth::Identity{.subject = "u-anna",
                                .scope = authz::Scope::kTenant,
                                .tenant = nord,
                                .role = authz::Role::kPharmacist,
                                .version = 1})
          .value();
  const std::string cookie = "kalvento_session=" + token;
  {
    // The inner block ends the server before the runtime is closed below, so no request can reach
    // a handler whose runtime is gone.
    httpx::ServerOptions options;
    options.handler = built->handler;
    httpx::servertest::TestServer served(std::move(options));
    const int port = served.port();
    const Answer created = Call(
        port, "POST", "/api/v1/product-types",
        R"({"productName":"Bedrocan Flos","kind":"flower","applicationRoute":"none","thc":"22",)"
        R"("correctionFactor":"1,0","fillWeightGrams":0.5,"packageCount":10,)"
        R"("responsible":"Dr. Weber","documents":{"plausibility":{"startingMaterial":"Blüten"},)"
        R"("manufacture":{"steps":"Abfüllen","inProcessControls":["Sichtprüfung"]},)"
        R"("inspection":{"method":"Organoleptik"}}})",
        cookie);
    ASSERT_EQ(created.status, 201) << created.body;
    // The path uses the product's name in lower case with its space encoded: "Bedrocan Flos"
    // becomes bedrocan%20flos. The wrong password comes first, so the success that follows also
    // shows that one refusal neither releases the product nor blocks the next attempt.
    const Answer refused = Call(port, "POST", "/api/v1/product-types/bedrocan%20flos/release",
                                R"({"password":"falsch"})", cookie);
    EXPECT_EQ(refused.status, 401) << refused.body;
    EXPECT_NE(refused.body.find(R"("code":"auth.invalid_credentials")"), std::string::npos)
        << refused.body;
    const Answer released = Call(port, "POST", "/api/v1/product-types/bedrocan%20flos/release",
                                 R"({"password":"geheim"})", cookie);
    EXPECT_EQ(released.status, 200) << released.body;
    EXPECT_NE(released.body.find(R"("status":"released")"), std::string::npos) << released.body;
    // The display name was sent in no request. It comes from the account in the file, which shows
    // who was recorded as the approver.
    EXPECT_NE(released.body.find("Anna Apothekerin"), std::string::npos) << released.body;
  }
  EXPECT_TRUE(built->runtime->Close());
}

}  // namespace
}  // namespace kalvento::app::wiring
