// The account's display name and picture: the real clients against the fake
// account and sync services over HTTPS, the change announcement seen
// through the change tracker.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/services/accounts/accountstest/fake_server.h"
#include "internal/services/accounts/accountstest/sync_service.h"
#include "internal/services/syncclient/client.h"

namespace kalvento::httpapi::auth {
namespace {

using accounts::accountstest::Scripted;
using fixtures::CodeIn;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(ValidateDisplayNameTest, ChecksPresenceLengthAndControls) {
  struct Case {
    const char* name;
    std::string text;
    std::string code;  // "" passes
  } cases[] = {
      {"128 bytes", std::string(128, 'a'), ""},
      {"129 bytes", std::string(129, 'a'), "validation.too_long"},
      {"empty", "", "validation.required"},
      {"tab", "Anna\tB", "validation.malformed"},
      {"line feed", "Anna\nB", "validation.malformed"},
      {"delete", "Anna\x7f", "validation.malformed"},
      {"invalid UTF-8", "Anna \xc3", "validation.malformed"},
      {"blanks only", "   ", ""},
      {"a C1 control", "Anna \u0085", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<apperr::Error> fault = ValidateDisplayName(c.text);
    if (c.code.empty()) {
      EXPECT_FALSE(fault.has_value());
      continue;
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code(), apperr::Code("validation.failed"));
    const std::string text = *jsonx::Encode(response::Describe(*fault));
    EXPECT_THAT(text, HasSubstr(R"("field":"displayName")")) << text;
    EXPECT_THAT(text, HasSubstr(c.code)) << text;
    if (c.code == "validation.too_long") {
      EXPECT_THAT(text, HasSubstr(R"("max":128)"));
    }
  }
}

class AccountRoutesTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteFor(nord_);
    sync_.AddCredential("KVT1.sync-u-anna");
    auto client = syncclient::Client::New(
        sync_.Origin(),
        syncclient::NewHTTPClient(*httpx::CertPool::FromPEM(sync_.server().CAPEM())),
        std::chrono::seconds(5));
    ASSERT_TRUE(client) << client.error().Message();
    avatars_ = std::make_unique<syncclient::SyncAvatars>(std::move(*client));
    f_.options.avatars = avatars_.get();
    ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
    cursor_ = tracker_->Read(ctx_, nord_, "")->cursor;
  }

  // The topics announced since the last look.
  std::vector<std::string> Announced() {
    auto snapshot = tracker_->Read(ctx_, nord_, cursor_);
    if (!snapshot) return {"<" + snapshot.error().Message() + ">"};
    cursor_ = snapshot->cursor;
    return snapshot->changed;
  }

  fixtures::Served Put(std::string body, std::string type = "image/png") {
    return Call("PUT", "/api/v1/account/avatar", std::move(body), {{"Content-Type", type}});
  }

  accounts::accountstest::SyncService sync_;
  std::unique_ptr<syncclient::SyncAvatars> avatars_;
  std::string cursor_;
};

TEST_F(AccountRoutesTest, ChangesTheDisplayNameAndRecordsIt) {
  EXPECT_EQ(
      Call("GET", "/api/v1/account").body,
      R"({"displayName":"Anna Beispiel","username":"anna","avatarUrl":"/api/v1/account/avatar"})"
      "\n");
  const fixtures::Served s = Call("PATCH", "/api/v1/account", R"({"displayName":"Anna B."})");
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"("displayName":"Anna B.")"));
  EXPECT_EQ(fake_.DisplayName("u-anna"), "Anna B.");
  EXPECT_THAT(Call("GET", "/api/v1/account").body, HasSubstr(R"("displayName":"Anna B.")"));
  const auto roster = settings_->Roster(ctx_, nord_);
  ASSERT_TRUE(roster.has_value());
  ASSERT_EQ(roster->size(), 1u);
  EXPECT_EQ(roster->front().name, "Anna B.");
  EXPECT_EQ(Announced(), std::vector<std::string>{"accounts"});

  const fixtures::Served bad = Call("PATCH", "/api/v1/account", R"({"displayName":""})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_THAT(Announced(), IsEmpty()) << "a refusal announces nothing";
}

// A roster that could take the name but was not named for it is left as it
// was: the change is the account service's only.
TEST_F(AccountRoutesTest, ANameRosterNobodyNamedIsNotWritten) {
  f_.options.account_names = nullptr;
  Rebuild();
  const auto before = settings_->Roster(ctx_, nord_);
  ASSERT_TRUE(before.has_value());
  const fixtures::Served s = Call("PATCH", "/api/v1/account", R"({"displayName":"Anna B."})");
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(fake_.DisplayName("u-anna"), "Anna B.");
  const auto after = settings_->Roster(ctx_, nord_);
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), before->size());
  for (const auto& entry : *after) EXPECT_NE(entry.name, "Anna B.");
}

TEST_F(AccountRoutesTest, APatchWithoutTheProfileServiceIsUnavailableWhateverTheBody) {
  f_.options.account_profiles = nullptr;
  Rebuild();
  const fixtures::Served s = Call("PATCH", "/api/v1/account", "{not json");
  EXPECT_EQ(s.status, 503);
  EXPECT_EQ(CodeIn(s.body), "internal.unavailable");
}

TEST_F(AccountRoutesTest, UploadsReadsAndDeletesThePicture) {
  const std::string png = accounts::accountstest::PNGHead(64, 64);
  const fixtures::Served put = Put(png);
  EXPECT_EQ(put.status, 204) << put.body;
  EXPECT_EQ(sync_.Picture("KVT1.sync-u-anna"), png);
  EXPECT_EQ(Announced(), std::vector<std::string>{"accounts"});

  const fixtures::Served got = Call("GET", "/api/v1/account/avatar");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, png);
  EXPECT_EQ(got.header.Get("Content-Type"), "image/png");
  EXPECT_EQ(got.header.Get("Cache-Control"), "private, no-store");

  EXPECT_EQ(Call("DELETE", "/api/v1/account/avatar").status, 204);
  EXPECT_EQ(Announced(), std::vector<std::string>{"accounts"});
  // A refusal code the routes know comes back as it is; any other is the
  // service being unavailable.
  sync_.server().Script(std::string(accounts::accountstest::kAvatarPath),
                        Scripted::Error(404, "resource.not_found"));
  EXPECT_EQ(CodeIn(Call("GET", "/api/v1/account/avatar").body), "resource.not_found");
  EXPECT_EQ(CodeIn(Call("GET", "/api/v1/account/avatar").body), "internal.unavailable");
}

TEST_F(AccountRoutesTest, TheMediaTypeIsCheckedBeforeAnyCredential) {
  // Without the avatar service the answer would otherwise be
  // internal.unavailable.
  f_.options.avatars = nullptr;
  Rebuild();
  const fixtures::Served s = Put("hello", "text/plain");
  EXPECT_EQ(s.status, 415);
  EXPECT_EQ(CodeIn(s.body), "request.unsupported_media_type");
  EXPECT_EQ(Put("<svg/>", "image/svg+xml").status, 503);
}

TEST_F(AccountRoutesTest, RefusalsOfTheUpload) {
  fixtures::Served s = Put("", "image/png");
  EXPECT_EQ(CodeIn(s.body), "media.unreadable");
  EXPECT_THAT(Announced(), IsEmpty()) << "a 4xx answer announces nothing";

  sync_.server().Script(std::string(accounts::accountstest::kAvatarPath),
                        Scripted::Error(413, "media.too_large"));
  s = Put("x");
  EXPECT_EQ(s.status, 413);
  EXPECT_EQ(CodeIn(s.body), "media.too_large");
  EXPECT_THAT(s.body, Not(HasSubstr("limit"))) << s.body;

  sync_.server().Script(std::string(accounts::accountstest::kAvatarPath),
                        Scripted::Error(500, "storage.broken"));
  s = Put("x");
  EXPECT_EQ(s.status, 503);
  EXPECT_EQ(CodeIn(s.body), "internal.unavailable");
  EXPECT_EQ(Announced(), std::vector<std::string>{"accounts"}) << "a 5xx answer announces";
}

}  // namespace
}  // namespace kalvento::httpapi::auth
