/*
 * Drives the settings, logo and mail template routes with requests and checks the status, the
 * fault code, the exact body and often what was stored. The fixture seeds one pharmacy's document,
 * then fills a SettingsDeps with the settings service, the staff records, a fake logo service and
 * lambdas standing in for the partner. The lambdas and the fake read their outcome from members at
 * call time, so a test may change it between two requests. A change to the deps themselves, such
 * as a managed flag or a null function, takes effect only after Mount().
 */
#include "internal/httpapi/settings/settings_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/httpapi/routes_test_support.h"
#include "internal/platform/format/format.h"

namespace kalvento::httpapi::settings {
namespace {

namespace sdoc = ::kalvento::domain::settings;

// Seeded with secrets no answer may carry.
constexpr std::string_view kSeed =
    R"({"pharmacy":{"name":"Apotheke Nord","street":"","city":"Berlin"},)"
    R"("interim":{"url":"https://dash.example","email":"a@b.de","password":"geheim-pw"},)"
    R"("vododedi":{"apiBase":"https://partner.example","partnerApiKey":"geheim-key"}})";

// An in-memory logo service. A successful refresh stores the same fixed image and returns it; a
// failing one leaves the stored image as it was, which TheLogo relies on.
class FakeLogo final : public sdoc::LogoService {
 public:
  errs::Result<std::optional<sdoc::StoredLogo>> Current(const ctx::Context&,
                                                        const tenant::ID&) override {
    // Empty until a refresh or a test fills it; the logo route then answers 404.
    return stored;
  }
  errs::Result<sdoc::StoredLogo> Refresh(const ctx::Context&, const tenant::ID&) override {
    // Counted before the failure check, so a refused refresh counts as well. Zero therefore proves
    // that a route never got here.
    ++refreshes;
    if (fail) return errs::Fail(*fail);
    // The expected answer in TheLogo follows from these values: the body is 8 bytes, \x89, "PNG"
    // and four dots, and 480000 hours are 20000 days after the epoch, 2024-10-04.
    stored = sdoc::StoredLogo{.content_type = "image/png",
                              .body = "\x89PNG....",
                              .source_url = "https://dash.example/logo.png",
                              .fetched_at = clock::Instant{} + std::chrono::hours(480000)};
    return *stored;
  }
  std::optional<sdoc::StoredLogo> stored;
  // While set, Refresh fails with it; Current does not look at it.
  std::optional<errs::Error> fail;
  int refreshes = 0;
};

// Every test starts as an administrator of nord_ with kSeed stored and all dependencies wired;
// tests that need another caller replace cookie_.
class ApiAdminSettingsTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the lines below would run on a fixture that was not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    // Seeded through the service and not through a route, so the seed depends on neither a cookie
    // nor the managed flags.
    ASSERT_TRUE(settings_->Patch(ctx_, nord_, kSeed));
    deps_.service = settings_.get();
    deps_.staff = staff_.get();
    deps_.logo = logo_.get();
    deps_.partner_api_key_test = [this](const ctx::Context&, const tenant::ID&,
                                        const sdoc::Vododedi& stored) -> errs::Result<void> {
      // Noted before the fault is returned, so an empty tested_key_ means the route never called
      // the test.
      tested_key_ = stored.partner_api_key;
      if (key_fault_) return errs::Fail(*key_fault_);
      return {};
    };
    deps_.partner_login_test = [this](
                                   const ctx::Context&, const tenant::ID&,
                                   const sdoc::Interim& stored) -> errs::Result<sdoc::Discovered> {
      // Copied into a string because the tests compare it long after this call's argument is gone.
      tested_password_ = std::string(stored.password.view());
      return found_;
    };
    deps_.mail_templates =
        [this](const ctx::Context&, const tenant::ID& tenant,
               std::string_view kind) -> errs::Result<std::vector<domain::customermail::Template>> {
      // One entry per call, "<tenant> <kind>", written before any fault, so refused calls show up
      // too.
      asked_.push_back(tenant.String() + " " + std::string(kind));
      if (templates_fault_) return errs::Fail(*templates_fault_);
      if (kind == kReservationTemplates) return reservation_;
      return std::vector<domain::customermail::Template>{};
    };
    Mount();
    cookie_ = f_.Token(authz::Role::kAdmin, nord_);
  }

  // Hands the current deps_ to the routes and rebuilds them. Needed after each change to deps_;
  // members the lambdas read, such as found_ or key_fault_, need no new mount.
  void Mount() {
    f_.options.settings = deps_;
    Rebuild();
  }

  // Makes the call and reduces the answer to status and code in one string, such as "403
  // authz.forbidden".
  std::string Fault(std::string method, std::string_view target,
                    std::optional<std::string> body = {}) {
    fixtures::Served s = Call(std::move(method), target, std::move(body));
    return fixtures::FaultOf(s.status, s.body);
  }

  // Reads the document past the routes, so it also shows the secrets the answers leave out.
  sdoc::Settings Stored() { return settings_->Load(ctx_, nord_).value(); }

  SettingsDeps deps_;
  // deps_ holds only a raw pointer to it; the fixture is the owner.
  std::shared_ptr<FakeLogo> logo_ = std::make_shared<FakeLogo>();
  // Empty by default, so a login test or a sync adopts nothing and fetches no logo unless a test
  // fills it.
  sdoc::Discovered found_;
  std::optional<errs::Error> key_fault_;
  std::string tested_key_, tested_password_;
  std::vector<domain::customermail::Template> reservation_;
  std::optional<errs::Error> templates_fault_;
  std::vector<std::string> asked_;
};

// A null body means the request is sent without one; the callers turn it into nullopt.
struct RouteCall {
  const char* method;
  const char* path;
  const char* body;
};

// One valid call for each route. Tests use the first three entries by index, as the read, the
// patch and the daily pharmacist, so new entries belong after them.
constexpr RouteCall kRoutes[] = {
    {"GET", "/api/v1/settings", nullptr},
    {"PATCH", "/api/v1/settings", R"({"theme":"dark"})"},
    {"PATCH", "/api/v1/settings/daily-pharmacist",
     R"({"cannabis":{"dailyPharmacistName":"A","dailyPharmacistDate":"2026-12-19"}})"},
    {"POST", "/api/v1/settings/partner/test-api-key", nullptr},
    {"POST", "/api/v1/settings/partner/test-login", nullptr},
    {"POST", "/api/v1/settings/partner/sync-pharmacy", nullptr},
    {"GET", "/api/v1/logo", nullptr},
    {"POST", "/api/v1/logo/refresh", nullptr},
    {"GET", "/api/v1/mail-templates?type=reservation", nullptr},
};

TEST_F(ApiAdminSettingsTest, WhoMayDoWhat) {
  // Kept to show at the end that neither caller's theme patch was stored.
  const std::string theme = Stored().theme;
  cookie_ = f_.PlatformToken();
  for (const RouteCall& c : kRoutes) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Fault(c.method, c.path, c.body ? std::optional<std::string>(c.body) : std::nullopt),
              "403 authz.platform_admin_has_no_tenant_data");
  }
  cookie_.clear();
  EXPECT_EQ(Fault("GET", "/api/v1/settings"), "401 auth.required");

  // A pharmacist reads and nominates; everything else is the administrator's.
  cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  // Without a stored logo the pharmacist's GET would answer 404 and hide whether the role was let
  // through.
  logo_->stored = sdoc::StoredLogo{.content_type = "image/png", .body = "png"};
  for (const RouteCall& c : kRoutes) {
    SCOPED_TRACE(c.path);
    fixtures::Served s =
        Call(c.method, c.path, c.body ? std::optional<std::string>(c.body) : std::nullopt);
    // Read and patch share this path, so the method's first letter tells them apart.
    const bool member = std::string_view(c.path) == "/api/v1/settings" && c.method[0] == 'G';
    // The logo path is compared whole, because "/api/v1/logo/refresh" starts the same and is
    // refused to a pharmacist.
    if (member || std::string_view(c.path).ends_with("daily-pharmacist") ||
        std::string_view(c.path) == "/api/v1/logo" ||
        std::string_view(c.path).starts_with("/api/v1/mail-templates")) {
      EXPECT_EQ(s.status, 200) << s.body;
    } else {
      EXPECT_EQ(fixtures::FaultOf(s.status, s.body), "403 authz.tenant_admin_required");
    }
  }
  EXPECT_EQ(Stored().theme, theme);
  // The refusals come before any work: no partner test and no logo refresh was started in either
  // loop.
  EXPECT_TRUE(tested_key_.empty() && tested_password_.empty() && logo_->refreshes == 0);
}

TEST_F(ApiAdminSettingsTest, AnswersCarryNoStoredSecret) {
  for (const RouteCall& c : {kRoutes[0], kRoutes[1], kRoutes[2]}) {
    SCOPED_TRACE(c.path);
    fixtures::Served s =
        Call(c.method, c.path, c.body ? std::optional<std::string>(c.body) : std::nullopt);
    ASSERT_EQ(s.status, 200) << s.body;
    // Both seeded secrets begin with "geheim", so one search covers the password and the key.
    EXPECT_EQ(s.body.find("geheim"), std::string::npos) << s.body;
    // The answer tells that a key is stored without showing it.
    EXPECT_NE(s.body.find(R"("hasPartnerApiKey":true)"), std::string::npos) << s.body;
    EXPECT_TRUE(s.body.ends_with(R"(,"partnerConnectionManaged":false})"
                                 "\n"))
        << s.body;
  }
  EXPECT_EQ(Stored().theme, "dark");
  EXPECT_EQ(Stored().interim.password.view(), "geheim-pw") << "a patch keeps the stored secrets";
}

// A print agent's members whose names only hold the letters of a secret
// word reach the screen; its token, at any depth, does not.
TEST_F(ApiAdminSettingsTest, AgentMembersNamedLikeNoSecretAreShown) {
  ServeOverTLS();
  // "shippingLabel" and "mapping" both contain the letters "pin" and must be shown, while
  // "pinCode", one level deeper, has it as a word and must go.
  ASSERT_TRUE(settings_->Patch(
      ctx_, nord_,
      R"({"printAgents":[{"id":"p1","shippingLabel":"zebra","token":"geheim-token",)"
      R"("queue":{"mapping":"a4","pinCode":"geheim-pin"}}]})"));
  fixtures::Served s = Call("GET", "/api/v1/settings");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body.find("geheim"), std::string::npos) << s.body;
  // The token is replaced by hasToken, pinCode vanishes without a trace, and the members come back
  // sorted by name, not in the order they were patched.
  EXPECT_NE(s.body.find(R"("printAgents":[{"hasToken":true,"id":"p1",)"
                        R"("queue":{"mapping":"a4"},"shippingLabel":"zebra"}])"),
            std::string::npos)
      << s.body;
}

TEST_F(ApiAdminSettingsTest, ManagedBlocksAreRefusedBeforeAnythingIsWritten) {
  deps_.shared_managed = true;
  Mount();
  // With the whole document managed, even an empty patch is refused.
  EXPECT_EQ(Fault("PATCH", "/api/v1/settings", "{}"), "403 authz.forbidden");
  // Naming the pharmacist of the day stays possible although the rest of the document is managed.
  EXPECT_EQ(Call("PATCH", kRoutes[2].path, kRoutes[2].body).status, 200);

  deps_.shared_managed = false;
  deps_.partner_connection_managed = true;
  Mount();
  EXPECT_EQ(Fault("PATCH", "/api/v1/settings", R"({"interim":{"email":"x@y.de"}})"),
            "403 authz.forbidden");
  // An empty block is refused too: it is the member's presence that counts, not its content.
  EXPECT_EQ(Fault("PATCH", "/api/v1/settings", R"({"theme":"x","vododedi":{}})"),
            "403 authz.forbidden");
  EXPECT_EQ(Fault("POST", "/api/v1/settings/partner/test-api-key"), "403 authz.forbidden");
  EXPECT_EQ(Fault("POST", "/api/v1/settings/partner/test-login"), "403 authz.forbidden");
  EXPECT_EQ(Call("POST", "/api/v1/settings/partner/sync-pharmacy").status, 200)
      << "the copy of the master data stays allowed";
  EXPECT_TRUE(Call("GET", "/api/v1/settings")
                  .body.ends_with(R"(,"partnerConnectionManaged":true})"
                                  "\n"));
  EXPECT_EQ(Stored().interim.email, "a@b.de");

  deps_.partner_connection_managed = false;
  deps_.pharmacy_managed = true;
  Mount();
  // The pharmacy flag closes three ways in: a patch of the block, the copy of the master data and
  // the logo refresh.
  EXPECT_EQ(Fault("PATCH", "/api/v1/settings", R"({"pharmacy":{"phone":"1"}})"),
            "403 authz.forbidden");
  EXPECT_EQ(Fault("POST", "/api/v1/settings/partner/sync-pharmacy"), "403 authz.forbidden");
  EXPECT_EQ(Fault("POST", "/api/v1/logo/refresh"), "403 authz.forbidden");
  EXPECT_EQ(Stored().pharmacy.phone, "");
  EXPECT_EQ(logo_->refreshes, 0);

  // Not an object: past the managed checks, refused by the settings.
  EXPECT_EQ(Fault("PATCH", "/api/v1/settings", "[1]"), "400 request.body_not_object");
}

// The settings read their body as strictly as every other route: what
// strict decoding refuses is not stored in another form.
TEST_F(ApiAdminSettingsTest, APatchIsDecodedAsStrictlyAsEveryBody) {
  const std::string before = Stored().theme;
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"invalid UTF-8", "{\"theme\":\"dark\xff\"}"},
      {"a lone surrogate escape", R"({"theme":"\ud800"})"},
      {"a member named twice", R"({"theme":"dark","theme":"light"})"},
      {"a nested member named twice", R"({"pharmacy":{"phone":"1","phone":"2"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fault("PATCH", "/api/v1/settings", c.body), "400 request.malformed_json");
    // None of these bodies fits this route's shape either; the malformed_json code shows that
    // decoding fails before the shape is looked at.
    EXPECT_EQ(Fault("PATCH", "/api/v1/settings/daily-pharmacist", c.body),
              "400 request.malformed_json");
    // Checked after each case, so a partly stored patch is pinned to the body that caused it.
    EXPECT_EQ(Stored().theme, before);
    EXPECT_EQ(Stored().pharmacy.phone, "");
  }
}

TEST_F(ApiAdminSettingsTest, TheDailyPharmacistNeedsANameAndARealDay) {
  struct Case {
    const char* name;
    const char* date;
    const char* want;
  };
  // Values are trimmed first: the padded pair is accepted, while a name of blanks counts as
  // missing. The date needs two-digit months, so "2026-1-05" is malformed, and must exist in the
  // calendar, so "2026-02-30" is as well.
  const Case cases[] = {
      {" Dr. Weber ", " 2026-12-19 ", "200"},
      {"Dr. Weber", "2026-1-05", "422 validation.malformed"},
      {"Dr. Weber", "2026-02-30", "422 validation.malformed"},
      {"   ", "2026-12-19", "422 validation.required"},
      {"Dr. Weber", "", "422 validation.required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.date);
    // Name and date go into the JSON unescaped, so a new case must not contain quotes or
    // backslashes.
    fixtures::Served s = Call("PATCH", "/api/v1/settings/daily-pharmacist",
                              format::Sprintf(R"({"cannabis":{"dailyPharmacistName":"%s",)"
                                              R"("dailyPharmacistDate":"%s"}})",
                                              c.name, c.date));
    const std::string got =
        s.status == 200 ? "200" : std::to_string(s.status) + " " + fixtures::CodeIn(s.body);
    EXPECT_EQ(got, c.want) << s.body;
  }
  // Stored without the blanks around it, and not overwritten by the later case with a blank name.
  EXPECT_EQ(Stored().cannabis.daily_pharmacist_name, "Dr. Weber");
  // A member beside "cannabis" is refused; only the status is fixed here, not the code.
  EXPECT_EQ(
      Fault("PATCH", "/api/v1/settings/daily-pharmacist", R"({"cannabis":{},"x":1})").substr(0, 4),
      "400 ");
}

TEST_F(ApiAdminSettingsTest, TheLoginTestAdoptsOnlyBlankMembersAndRefreshesTheLogo) {
  // Name and city differ from the seed and must lose to the stored values; street is blank in the
  // seed, and officialName and logoUrl are not in it, so exactly these three are adopted.
  found_ = sdoc::Discovered{.name = "Apotheke Nord Neu",
                            .official_name = "Apotheke Nord e.K.",
                            .street = "Hauptstr. 1",
                            .city = "Hamburg",
                            .logo_url = "https://dash.example/logo.png"};
  fixtures::Served s = Call("POST", "/api/v1/settings/partner/test-login");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, R"({"appliedFields":["officialName","street","logoUrl"]})"
                    "\n");
  EXPECT_EQ(tested_password_, "geheim-pw") << "the test is handed the stored login";
  const sdoc::Settings after = Stored();
  EXPECT_EQ(after.pharmacy.name, "Apotheke Nord");
  EXPECT_EQ(after.pharmacy.street, "Hauptstr. 1");
  EXPECT_EQ(after.pharmacy.city, "Berlin");
  EXPECT_EQ(logo_->refreshes, 1);

  // Nothing left to adopt: nothing patched, still a refresh.
  s = Call("POST", "/api/v1/settings/partner/sync-pharmacy");
  EXPECT_EQ(s.body, R"({"appliedFields":[]})"
                    "\n");
  EXPECT_EQ(logo_->refreshes, 2);

  // A profile without name, street and city adopts nothing, not even the
  // logo, which is fetched all the same.
  found_ = sdoc::Discovered{.phone = "040 1", .logo_url = "https://dash.example/other.png"};
  s = Call("POST", "/api/v1/settings/partner/test-login");
  EXPECT_EQ(s.body, R"({"appliedFields":[]})"
                    "\n");
  // The stored phone was blank and would have been adopted had the profile been complete enough.
  EXPECT_EQ(Stored().pharmacy.phone, "");
  EXPECT_EQ(logo_->refreshes, 3);

  // No logo named: none fetched, even without a logo service.
  found_ = sdoc::Discovered{.phone = "040 1"};
  deps_.logo = nullptr;
  Mount();
  EXPECT_EQ(Call("POST", "/api/v1/settings/partner/test-login").status, 200);
  // Takes effect without Mount, as the lambda returns found_ afresh. Now a logo is named, so the
  // missing service matters and the answer turns from 200 to 503.
  found_.logo_url = "https://dash.example/logo.png";
  EXPECT_EQ(Fault("POST", "/api/v1/settings/partner/test-login"), "503 internal.unavailable");
}

TEST_F(ApiAdminSettingsTest, PartnerTestFaultsAreAnsweredByCodeAlone) {
  struct Case {
    errs::Error fault;
    const char* want;
  };
  // The deadline is recognised through the wrapping text, a coded fault keeps its code and gets
  // that code's status, and an error without a code becomes internal.error.
  const Case cases[] = {
      {errs::Errorf("partner: ask: %w", ctx::kDeadlineExceeded), "504 internal.timeout"},
      {apperr::New("partner.not_configured"), "409 partner.not_configured"},
      {errs::New("dial tcp: refused"), "500 internal.error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    key_fault_ = c.fault;
    fixtures::Served s = Call("POST", "/api/v1/settings/partner/test-api-key");
    EXPECT_EQ(fixtures::FaultOf(s.status, s.body), c.want);
    // Only the last case contains this word; its text must not reach the caller.
    EXPECT_EQ(s.body.find("refused"), std::string::npos) << s.body;
  }
  key_fault_.reset();
  EXPECT_EQ(Call("POST", "/api/v1/settings/partner/test-api-key").status, 204);
  EXPECT_EQ(tested_key_, "geheim-key");

  // A function that is not wired is answered as unavailable, not called.
  deps_.partner_api_key_test = nullptr;
  Mount();
  EXPECT_EQ(Fault("POST", "/api/v1/settings/partner/test-api-key"), "503 internal.unavailable");
}

TEST_F(ApiAdminSettingsTest, TheLogo) {
  EXPECT_EQ(Fault("GET", "/api/v1/logo"), "404 resource.not_found");
  fixtures::Served refreshed = Call("POST", "/api/v1/logo/refresh");
  EXPECT_EQ(refreshed.body,
            R"({"contentType":"image/png","sourceUrl":"https://dash.example/logo.png",)"
            R"("fetchedAt":"2024-10-04T00:00:00Z","bytes":8})"
            "\n");
  fixtures::Served image = Call("GET", "/api/v1/logo");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, "\x89PNG....");
  EXPECT_EQ(image.header.Get("Content-Type"), "image/png");
  EXPECT_EQ(image.header.Get("Content-Length"), "8");
  EXPECT_EQ(image.header.Get("Cache-Control"), "no-store");

  // Only the refresh fails from here on; reading still serves the earlier image.
  logo_->fail = apperr::New("partner.unreachable");
  EXPECT_EQ(Fault("POST", "/api/v1/logo/refresh"), "502 partner.unreachable");
  EXPECT_EQ(Call("GET", "/api/v1/logo").body, "\x89PNG....") << "the stored logo is kept";
}

TEST_F(ApiAdminSettingsTest, TheMailTemplatesOverTheListener) {
  ServeOverTLS();
  cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  struct Case {
    std::string query;
    std::string want;
  };
  // The query must be exactly one "type" with a kind in its exact spelling: a repeat is refused
  // even with the same value, as are extra parameters, broken escapes and a semicolon. Names are
  // compared after decoding, so "reserv%61tion" is "reservation" and passes.
  const std::vector<Case> cases = {
      {"", "400 request.invalid_parameter"},
      {"?type=Reservation", "400 request.invalid_parameter"},
      {"?type=reservation&type=reservation", "400 request.invalid_parameter"},
      {"?type=reservation&page=1", "400 request.invalid_parameter"},
      {"?type=", "400 request.invalid_parameter"},
      {"?kind=reservation", "400 request.invalid_parameter"},
      {"?type=%zz", "400 request.invalid_parameter"},
      {"?type=reservation;x", "400 request.invalid_parameter"},
      {"?type=partnerprescription", R"({"items":[]})"},
      {"?type=reserv%61tion", R"({"items":[]})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.query);
    fixtures::Served s = Call("GET", "/api/v1/mail-templates" + tc.query);
    // An expected value starting with a brace is a whole body; the others are status and code.
    if (tc.want.starts_with("{")) {
      EXPECT_EQ(s.status, 200);
      EXPECT_EQ(s.body, tc.want + "\n");
      EXPECT_EQ(s.header.Get("Cache-Control"), "no-store");
    } else {
      EXPECT_EQ(fixtures::FaultOf(s.status, s.body), tc.want);
    }
  }
  // Of the ten queries only the two valid ones reached the source, in the order of the cases and
  // for the tenant of the token.
  EXPECT_EQ(asked_, (std::vector<std::string>{nord_.String() + " partnerprescription",
                                              nord_.String() + " reservation"}));

  // Markup characters, an ampersand and an umlaut must arrive unchanged. The answer is parsed
  // before comparing, so it does not matter whether they are escaped in the JSON.
  reservation_ = {{.id = "storno",
                   .key = "storno",
                   .name = "Storniert",
                   .subject = "<Betreff>",
                   .text = "Hallo & tsch\u00fcss"}};
  fixtures::Served listed = Call("GET", "/api/v1/mail-templates?type=reservation");
  EXPECT_EQ(listed.status, 200);
  auto body = jsonx::Parse(listed.body);
  ASSERT_TRUE(body) << listed.body;
  const jsonx::Value* items = body->Find("items");
  ASSERT_TRUE(items != nullptr && items->is_array() && items->array().size() == 1u) << listed.body;
  const jsonx::Value& item = items->array()[0];
  EXPECT_EQ(item.Find("id")->text(), "storno");
  EXPECT_EQ(item.Find("key")->text(), "storno");
  EXPECT_EQ(item.Find("name")->text(), "Storniert");
  EXPECT_EQ(item.Find("subject")->text(), "<Betreff>");
  EXPECT_EQ(item.Find("text")->text(), "Hallo & tsch\u00fcss");

  // The cache's refusal is the answer: never fetched yet.
  templates_fault_ = apperr::New("data.snapshot_cold");
  EXPECT_EQ(Fault("GET", "/api/v1/mail-templates?type=reservation"), "503 data.snapshot_cold");

  deps_.mail_templates = nullptr;
  Mount();
  EXPECT_EQ(Fault("GET", "/api/v1/mail-templates?type=reservation"), "503 internal.unavailable");
  // The kind is checked before the source: a bad kind is still a 400 even when no source is wired.
  EXPECT_EQ(Fault("GET", "/api/v1/mail-templates?type=x"), "400 request.invalid_parameter");
}

}  // namespace
}  // namespace kalvento::httpapi::settings
