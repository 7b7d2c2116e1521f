// The handler the server builds for one paired workstation: its
// construction checks, the device-session marker, sign-in held to the
// server's pharmacy and session tokens bound to the device's enrollment.

#include "internal/httpapi/networkdevice/network_device_handler.h"

#include <atomic>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/network/network_test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/stations/repository.h"
#include "internal/services/signin/source_test_support.h"

namespace kalvento::httpapi::networkdevice {
namespace {

using fixtures::CodeIn;
using fixtures::ServeHandler;
using ::testing::HasSubstr;
using ::testing::Not;

// Enrollment generation shared by every handler Device() describes, so in these tests a token
// stops matching only where a test changes the device id or this value.
const std::string kDeviceGeneration(32, 'a');

// Runs the device handler on top of the routes fixture. The cookie kept between calls stands for
// the workstation's browser: whatever one handler sets is sent to the next handler called, which
// is how a test carries a token from one device to another.
class NetworkDeviceHandlerTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so the check
    // stops this one from using a fixture that was not built.
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteFor(nord_);
    // The second pharmacy's user must exist in the fake, otherwise its refused sign-in would prove
    // nothing about the pharmacy.
    fake_.AddUser(signin::fixtures::UserOf("u-sued", "apotheke-sued"));
  }

  // A complete, valid description of a device of nord_. Tests change one value of it at a time, so
  // a refusal can be traced to that value. The document budget of 0 asks for the default.
  NetworkDeviceOptions Device(std::string id = "tresen-2", std::string name = "Tresen 2") {
    return NetworkDeviceOptions{
        .hardware = nullptr,
        .local_printing = nullptr,
        .local_print_max_document_bytes = 0,
        .tenant = nord_,
        .id = std::move(id),
        .name = std::move(name),
        .enrollment_generation = kDeviceGeneration,
        .workstations = std::make_shared<repository::stations::Repository>(*st_),
        .accounts = service_,
        .approver = nullptr,
    };
  }

  httpx::Handler Build(const NetworkDeviceOptions& device) {
    // A function that returns a value cannot use ASSERT, so a failed construction is recorded as a
    // failure and an empty handler is handed back.
    auto handler = NewNetworkDeviceHandler(f_.options, device);
    EXPECT_TRUE(handler) << handler.error().Message();
    return handler ? *handler : httpx::Handler();
  }

  // One request of the workstation with the session cookie it holds.
  fixtures::Served Call(const httpx::Handler& handler, std::string method, std::string_view target,
                        std::optional<std::string> body = {}) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Without a cookie the header is left out altogether, so the request is one without a session
    // and not one with an empty token.
    if (!cookie_.empty()) headers.emplace_back("Cookie", "kalvento_session=" + cookie_);
    if (body) headers.emplace_back("Content-Type", "application/json");
    fixtures::Served s = ServeHandler(handler, std::move(method), target, headers, std::move(body));
    // The cookie is taken over as a browser would. The prefix "kalvento_session=" is 17 characters
    // long, so the value runs from index 17 up to the first semicolon; a cookie set to an empty
    // value leaves cookie_ empty, and the next call sends none.
    for (const std::string& set : s.header.Values("Set-Cookie")) {
      if (set.starts_with("kalvento_session=")) cookie_ = set.substr(17, set.find(';') - 17);
    }
    return s;
  }

  fixtures::Served SignIn(const httpx::Handler& handler,
                          const accounts::accountstest::FakeUser& u) {
    // Email and password go into the JSON as they are, so test users must not have quotes or
    // backslashes in them.
    return Call(handler, "POST", "/api/v1/auth/login",
                R"({"email":")" + u.email + R"(","password":")" + u.password + R"("})");
  }
};

// Each case alters one value of an otherwise valid setup and expects either a handler or one exact
// message. The document budget is tried on both sides of its upper edge: 52,428,800 bytes (50 MiB)
// builds, one byte more does not.
TEST_F(NetworkDeviceHandlerTest, RefusesConstructionOutsideItsBounds) {
  struct Case {
    const char* name;
    std::function<void(Options&, NetworkDeviceOptions&)> change;
    const char* want;  // "" builds
  };
  const Case cases[] = {
      {"budget 0 is the default", [](Options&, NetworkDeviceOptions&) {}, ""},
      {"budget at the limit",
       [](Options&, NetworkDeviceOptions& d) { d.local_print_max_document_bytes = 52'428'800; },
       ""},
      {"budget above the limit",
       [](Options&, NetworkDeviceOptions& d) { d.local_print_max_document_bytes = 52'428'801; },
       "httpapi: invalid local print document budget"},
      {"negative budget",
       [](Options&, NetworkDeviceOptions& d) { d.local_print_max_document_bytes = -1; },
       "httpapi: invalid local print document budget"},
      {"no sessions", [](Options& o, NetworkDeviceOptions&) { o.sessions.reset(); },
       "httpapi: network device dependencies are incomplete"},
      {"sessions without activity",
       [](Options& o, NetworkDeviceOptions&) { o.sessions->activity.reset(); },
       "httpapi: network device dependencies are incomplete"},
      {"no workstations", [](Options&, NetworkDeviceOptions& d) { d.workstations = nullptr; },
       "httpapi: network device dependencies are incomplete"},
      {"no accounts", [](Options&, NetworkDeviceOptions& d) { d.accounts = nullptr; },
       "httpapi: network device dependencies are incomplete"},
      {"upper-case device id", [](Options&, NetworkDeviceOptions& d) { d.id = "Tresen-2"; },
       "httpapi: invalid registered network device"},
      {"name with a control character",
       [](Options&, NetworkDeviceOptions& d) { d.name = "Tresen\x01"; },
       "httpapi: invalid registered network device"},
      {"blank name", [](Options&, NetworkDeviceOptions& d) { d.name = "  "; },
       "httpapi: invalid registered network device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is applied to local copies, so one case's change to the options or the device
    // does not carry over into the next.
    Options server = f_.options;
    NetworkDeviceOptions device = Device();
    c.change(server, device);
    auto built = NewNetworkDeviceHandler(server, device);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(built) << built.error().Message();
    } else {
      // Stops here when a handler was built after all, since there would be no error to read in
      // the next line.
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().Message(), c.want);
    }
  }
  // The server's own options are left as they were.
  EXPECT_EQ(f_.options.activity_device_id, "");
  EXPECT_FALSE(f_.options.info.network_client);
}

// The marker is the device id and workstation added to the answer of one exact request. A
// different method or a trailing slash must go without it, and reading it must not keep the
// session alive.
TEST_F(NetworkDeviceHandlerTest, MarksOnlyTheExactDeviceSessionRead) {
  const httpx::Handler handler = Build(Device());
  ASSERT_EQ(SignIn(handler, signin::fixtures::Anna()).status, 200);
  // The sign-in through a device's handler has to yield the device-bound token form, recognised by
  // its prefix; the reads below depend on that cookie.
  ASSERT_TRUE(cookie_.starts_with("kvd1.")) << cookie_;

  const fixtures::Served marked = Call(handler, "GET", "/api/v1/auth/device-session");
  EXPECT_EQ(marked.status, 200) << marked.body;
  EXPECT_THAT(marked.body, HasSubstr(R"("device_id":"tresen-2")"));
  EXPECT_THAT(marked.body, HasSubstr(R"("workstation":{"id":"tresen-2")"));

  const fixtures::Served head = Call(handler, "HEAD", "/api/v1/auth/device-session");
  EXPECT_THAT(head.body, Not(HasSubstr("device_id")));
  const fixtures::Served slash = Call(handler, "GET", "/api/v1/auth/device-session/");
  EXPECT_THAT(slash.body, Not(HasSubstr("device_id")));

  // The workstation's poll is background activity: the session still
  // times out although it polls.
  f_.clock.Advance(std::chrono::minutes(10));
  // Ten minutes after the sign-in the session still holds, so this poll is answered. It must not
  // restart the idle time.
  EXPECT_EQ(Call(handler, "GET", "/api/v1/auth/device-session").status, 200);
  f_.clock.Advance(std::chrono::minutes(6));
  // By now 16 minutes have passed since the sign-in but only 6 since the poll. The timeout
  // therefore shows that the poll was not counted; had it been, the session would still be open
  // here.
  EXPECT_EQ(CodeIn(Call(handler, "GET", "/api/v1/auth/session").body), "auth.session_idle_timeout");
}

TEST_F(NetworkDeviceHandlerTest, SignsInOnlyMembersOfTheServersPharmacy) {
  const httpx::Handler handler = Build(Device());
  const fixtures::Served other =
      SignIn(handler, signin::fixtures::UserOf("u-sued", "apotheke-sued"));
  // The account exists and the password is right, so 403 is due to the pharmacy alone.
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(CodeIn(other.body), "authz.forbidden");
  // No cookie may come with the refusal, or the workstation would hold a session of the other
  // pharmacy.
  EXPECT_TRUE(cookie_.empty());
  EXPECT_EQ(SignIn(handler, signin::fixtures::Anna()).status, 200);
}

TEST_F(NetworkDeviceHandlerTest, RefusesAnotherDevicesToken) {
  const httpx::Handler first = Build(Device("tresen-2", "Tresen 2"));
  ASSERT_EQ(SignIn(first, signin::fixtures::Anna()).status, 200);
  // Shows that the token works on its own device first, so that the refusals below come from the
  // change of device.
  EXPECT_EQ(Call(first, "GET", "/api/v1/auth/session").status, 200);

  NetworkDeviceOptions renewed = Device("tresen-2", "Tresen 2");
  // Same device id with a new generation, as after enrolling again: tokens from the earlier
  // enrollment must stop working.
  renewed.enrollment_generation = std::string(32, 'b');
  // The two handlers each differ from the first in one value, the device id or the generation, and
  // either difference must be enough for auth.required.
  for (const httpx::Handler& other : {Build(Device("tresen-3", "Tresen 3")), Build(renewed)}) {
    const fixtures::Served s = Call(other, "GET", "/api/v1/auth/session");
    EXPECT_EQ(s.status, 401);
    EXPECT_EQ(CodeIn(s.body), "auth.required");
  }
}

// Counts what reaches the account service.
class CountingSource final : public signin::fixtures::UnusedSource {
 public:
  // Succeeds for whatever pharmacy it is given, so a refusal seen by the test can only come from
  // the NetworkDeviceSignIn in front of it.
  errs::Result<void> ChangePassword(const ctx::Context&, const accounts::PasswordChange&) override {
    ++changes;
    return {};
  }
  std::atomic<int> changes{0};
};

// "Unasked" is the point: the pharmacy is compared before the account service is called, so the
// counter stays at 0 after the refusal and reaches 1 with the device's own pharmacy.
TEST(NetworkDeviceSignInTest, RefusesAPasswordChangeForAnotherPharmacyUnasked) {
  auto source = std::make_shared<CountingSource>();
  NetworkDeviceSignIn sign_in(source, tenant::MustParse("apotheke-nord"));
  auto other = sign_in.ChangePassword(ctx::Background(),
                                      accounts::PasswordChange{"apotheke-sued", "u-1", {}, {}});
  ASSERT_FALSE(other);
  EXPECT_TRUE(apperr::HasCode(other.error(), "authz.forbidden"));
  EXPECT_EQ(source->changes, 0);
  EXPECT_TRUE(sign_in.ChangePassword(ctx::Background(),
                                     accounts::PasswordChange{"apotheke-nord", "u-1", {}, {}}));
  EXPECT_EQ(source->changes, 1);
}

}  // namespace
}  // namespace kalvento::httpapi::networkdevice
