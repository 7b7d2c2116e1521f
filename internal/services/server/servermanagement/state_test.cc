// The management state over the store as the application layers it, with
// every record planted raw: the consistency rule between the credential,
// the state record and the later-stage records, the strict record, the
// fault mapping and the redacted text forms.

#include "internal/services/server/servermanagement/state.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"
#include "internal/platform/logx/value.h"
#include "internal/services/server/serveradmin/credentials.h"
#include "internal/services/setup/setup_test_support.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::servermanagement {
namespace {

using setup::fixtures::CodeOf;

// A well-formed credential; no password is ever checked against it here.
const std::string kCredential = std::string(serveradmin::kParameterHead) + std::string(22, 'A') +
                                "$" + std::string(42, 'B') + "A";

constexpr std::string_view kPartner =
    R"({"apiKey":"key-1","interim":{"host":"https://dash.example","email":"a@example.org","password":"pw-1"}})";

std::string Record(std::string_view members) {
  return std::string(R"({"version":1,)") + std::string(members) + "}";
}

std::string ValidRecord() {
  return Record(std::string(R"("language":"de","partner":)") + std::string(kPartner) +
                R"(,"discovered":{"name":"Apotheke Nord"},"completedAt":"2025-03-07T09:15:42Z")");
}

template <class T>
std::string Code(const errs::Result<T>& r) {
  return r ? "ok" : CodeOf(r.error());
}

class StateTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_unique<ReadRepository>(*st_);
  }

  static store::Collection Named(std::string_view name) { return *store::ParseCollection(name); }
  void PlantSettings(std::string_view id, std::string_view payload) {
    PutRaw(tenant::Platform(), Named("settings"), id, payload);
  }
  void PlantCompleted(std::string_view record) {
    PlantSettings(serveradmin::kCredentialID, kCredential);
    PlantSettings(kManagementID, record);
  }

  std::unique_ptr<ReadRepository> repo_;
};

TEST_F(StateTest, BeforeSetUpNothingOfALaterStageMayExist) {
  EXPECT_EQ(*repo_->Required(ctx_), true);
  EXPECT_EQ(Code(repo_->Load(ctx_)), "setup.incomplete");

  const tenant::ID staging = *tenant::ParseScope(kStagingScope);
  struct Case {
    std::string name;
    tenant::ID scope;
    std::string collection;
    std::string id;
  };
  const Case cases[] = {
      {"credential alone", tenant::Platform(), "settings", "server-administrator"},
      {"state record alone", tenant::Platform(), "settings", "server-management"},
      {"logo", tenant::Platform(), "pharmacy-logo", "logo"},
      {"pairing candidates", tenant::Platform(), "settings", "server-pairing-candidates"},
      {"binding", tenant::Platform(), "settings", "server-pharmacy-binding"},
      {"sync record", tenant::Platform(), "settings", "pharmacy-sync"},
      {"staged order", staging, "order-cache", "o-1"},
      {"staged office row", staging, "office-cache", "row-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = c.id == "server-administrator" ? kCredential
                                : c.id == "server-management"  ? ValidRecord()
                                                               : "{}";
    PutRaw(c.scope, Named(c.collection), c.id, payload);
    EXPECT_EQ(Code(repo_->Required(ctx_)), "internal.unavailable");
    EXPECT_EQ(Code(repo_->Load(ctx_)), "internal.unavailable");
    ASSERT_TRUE(st_->Documents().Delete(ctx_, c.scope, Named(c.collection), c.id));
    EXPECT_EQ(*repo_->Required(ctx_), true);
  }
  // Records of other scopes and ids are no later stage.
  PutRaw(*tenant::Parse("nord"), Named("office-cache"), "row-1", "{}");
  PlantSettings("setup", "{}");
  EXPECT_EQ(*repo_->Required(ctx_), true);
}

TEST_F(StateTest, LoadsTheCompletedState) {
  PlantCompleted(ValidRecord());
  EXPECT_EQ(*repo_->Required(ctx_), false);
  auto loaded = repo_->Load(ctx_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->language, "de");
  EXPECT_FALSE(loaded->demo);
  EXPECT_EQ(loaded->partner.api_key, "key-1");
  EXPECT_EQ(loaded->partner.interim.password.view(), "pw-1");
  EXPECT_EQ(loaded->discovered.name, "Apotheke Nord");
  EXPECT_EQ(clock::FormatRFC3339(loaded->completed_at), "2025-03-07T09:15:42Z");
  // Later-stage records may exist once set-up is done.
  PutRaw(tenant::Platform(), Named("pharmacy-logo"), "logo", "png");
  EXPECT_EQ(*repo_->Required(ctx_), false);

  // The JSON form is the stored record; the drafts appear when present.
  StoredConfiguration stored{.version = 1, .configuration = *loaded};
  EXPECT_EQ(*jsonx::Encode(stored), ValidRecord());
  stored.configuration.pharmacy_draft = domain::settings::Pharmacy{};
  stored.configuration.pharmacy_draft->name = "Apotheke Süd";
  stored.configuration.shared_draft =
      SharedDraft{.settings = {R"({"print":{}})"}, .rooms = {{"labor", {R"({"statuses":[]})"}}}};
  const std::string drafts = *jsonx::Encode(stored);
  PlantSettings(kManagementID, drafts);
  auto reloaded = repo_->Load(ctx_);
  ASSERT_TRUE(reloaded) << reloaded.error().Message();
  EXPECT_EQ(*reloaded, stored.configuration);
  EXPECT_EQ(drafts.find(R"({"version":1,"sharedDraft":{"settings":{"print":{}},"rooms":{"labor":)"),
            0u)
      << drafts;

  // A demonstration installation has no partner credentials.
  PlantSettings(kManagementID, Record(R"("demo":true,"language":"en","partner":{},"discovered":{},)"
                                      R"("completedAt":"2025-03-07T09:15:42Z")"));
  auto demo = repo_->Load(ctx_);
  ASSERT_TRUE(demo) << demo.error().Message();
  EXPECT_TRUE(demo->demo);
  EXPECT_EQ(demo->language, "en");
}

TEST_F(StateTest, ADamagedRecordIsUnavailable) {
  const std::string partner(kPartner);
  const std::string rest = R"(,"discovered":{},"completedAt":"2025-03-07T09:15:42Z")";
  struct Case {
    std::string name;
    std::string payload;
  };
  const Case cases[] = {
      {"version 2", R"({"version":2,"language":"de","partner":)" + partner + rest + "}"},
      {"no version", R"({"language":"de","partner":)" + partner + rest + "}"},
      {"language DE", Record(R"("language":"DE","partner":)" + partner + rest)},
      {"no language", Record(R"("partner":)" + partner + rest)},
      {"no completedAt", Record(R"("language":"de","partner":)" + partner + R"(,"discovered":{})")},
      {"empty partner password",
       Record(
           R"("language":"de","partner":{"apiKey":"k","interim":{"host":"https://dash.example","email":"a@example.org","password":""}})" +
           rest)},
      {"demo with an API key",
       Record(R"("demo":true,"language":"de","partner":{"apiKey":"k"})" + rest)},
      {"unknown member", Record(R"("language":"de","colour":"red","partner":)" + partner + rest)},
      {"member in other case", Record(R"("Language":"de","partner":)" + partner + rest)},
      {"text after the object", ValidRecord() + "{}"},
      {"an array", "[" + ValidRecord() + "]"},
      {"not JSON", "server-management"},
      {"too large",
       Record(R"("language":"de","partner":)" + partner + R"(,"discovered":{"name":")" +
              std::string(kMaxRecordBytes, 'n') + R"("},"completedAt":"2025-03-07T09:15:42Z")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantCompleted(c.payload);
    EXPECT_EQ(Code(repo_->Load(ctx_)), "internal.unavailable");
    EXPECT_EQ(Code(repo_->Required(ctx_)), "internal.unavailable");
    auto direct = Load(ctx_, *st_);
    ASSERT_FALSE(direct);
    EXPECT_FALSE(apperr::From(direct.error())->cause()) << "no cause is kept";
  }
}

TEST_F(StateTest, MapsStoreFailures) {
  errs::Error failure;
  std::string failing_id;
  auto hooked = store::storetest::Hooked::Over(
      st_,
      [&](std::string_view, const tenant::ID&, std::string_view collection,
          std::string_view id) -> std::optional<errs::Error> {
        if (failure && (id == failing_id || (id.empty() && collection == failing_id))) {
          return failure;
        }
        return std::nullopt;
      });
  ReadRepository repo(*hooked);

  // The runtime refusal passes up from the credential and the record, and
  // reaches the repository's callers as the restart it needs: the database
  // was lost, and no retry brings it back.
  failure = errs::Errorf("postgres: %w", store::kErrRuntimeOwnership);
  for (const std::string_view id : {serveradmin::kCredentialID, kManagementID}) {
    SCOPED_TRACE(id);
    failing_id = std::string(id);
    auto state = ReadManagementState(ctx_, *hooked);
    ASSERT_FALSE(state);
    EXPECT_TRUE(errs::Is(state.error(), store::kErrRuntimeOwnership));
    EXPECT_FALSE(apperr::From(state.error()).has_value());
    EXPECT_EQ(Code(repo.Required(ctx_)), "database.restart_required");
    EXPECT_EQ(Code(repo.Load(ctx_)), "database.restart_required");
  }
  // From a later-stage check it is the same restart.
  failing_id = std::string(kLogoID);
  EXPECT_EQ(Code(ReadManagementState(ctx_, *hooked)), "database.restart_required");

  // The request's cancellation stays recognisable, nothing else of the cause.
  failure = errs::Errorf("postgres: connection reset: %w", ctx::kDeadlineExceeded);
  for (const std::string_view id :
       {serveradmin::kCredentialID, kManagementID, kSyncID, kOfficeCacheCollection}) {
    SCOPED_TRACE(id);
    failing_id = std::string(id);
    auto required = repo.Required(ctx_);
    ASSERT_FALSE(required);
    EXPECT_EQ(CodeOf(required.error()), "internal.unavailable");
    EXPECT_TRUE(errs::Is(required.error(), ctx::kDeadlineExceeded));
    EXPECT_EQ(required.error().Message().find("reset"), std::string::npos);
  }
}

TEST(ConfigurationTest, EveryTextFormIsRedacted) {
  Configuration config;
  config.language = "de";
  config.partner = {"secret-key",
                    {"https://dash.example", "a@example.org", ossl::SecretBytes("secret-pw")}};
  StoredConfiguration stored{.version = 1, .configuration = config};
  std::ostringstream streamed;
  streamed << config << " " << stored;
  const std::string forms[] = {
      config.String(),
      config.DebugString(),
      stored.String(),
      stored.DebugString(),
      format::Sprintf("%v", config),
      format::Sprintf("%s", stored),
      logx::AnyValue(config).String(),
      logx::AnyValue(stored).String(),
      streamed.str(),
  };
  for (const std::string& form : forms) {
    EXPECT_EQ(form.find("secret"), std::string::npos) << form;
    EXPECT_NE(form.find("servermanagement.Configuration(redacted)"), std::string::npos) << form;
  }
  EXPECT_NE(jsonx::Encode(stored)->find("secret-pw"), std::string::npos);
}

}  // namespace
}  // namespace kalvento::servermanagement
