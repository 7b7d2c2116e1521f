// Which pharmacy the server serves, over the store as the application
// layers it: before set-up, unbound with candidates waiting, bound by its
// record, every disagreement between the binding, the pool and the bound
// pharmacy's settings, and the demonstration installation.

#include "internal/services/server/servermanagement/bound.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/services/network/networkpairing/pool_test_support.h"
#include "internal/services/server/serveradmin/credentials.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/store/errors.h"

namespace kalvento::servermanagement {
namespace bound_fixtures {

using networkpairing::PairingPool;

// A well-formed administrator credential; no password is checked here.
inline const std::string kCredential = std::string(serveradmin::kParameterHead) +
                                       std::string(22, 'A') + "$" + std::string(42, 'B') + "A";
inline constexpr std::string_view kManagement =
    R"({"version":1,"language":"de","partner":{"apiKey":"key-1","interim":{"host":"https://dash.example","email":"a@example.org","password":"pw-1"}},"discovered":{"name":"Apotheke Nord"},"completedAt":"2025-03-07T09:15:42Z"})";
inline constexpr std::string_view kDemoManagement =
    R"({"version":1,"demo":true,"language":"en","partner":{},"discovered":{},"completedAt":"2025-03-07T09:15:42Z"})";
inline constexpr std::string_view kBinding =
    R"({"Schema":1,"Tenant":"nord","Name":"Apotheke \u003cNord\u003e","AccountOrigin":"https://accounts.example","Language":"de"})";

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Encoded(const PairingPool& pool) {
  return jsonx::Encode(pool, {.strings = jsonx::StringMode::kEscapeHTML}).value();
}

PairingPool BoundPool() { return networkpairing::pool_fixtures::BoundPool("nord"); }

// What a read answered: the installation and its flag, or the fault's code.
template <class T>
std::string Described(const errs::Result<T>& r) {
  if (!r) return networkpairing::pool_fixtures::CodeOf(r.error());
  const BoundInstallation& i = r->installation;
  return std::string(r->bound ? "bound" : "unbound") + " " + i.tenant.String() + " | " + i.name +
         " | " + i.account_origin + " | " + i.language + (i.demo ? " | demo" : "");
}

class BoundTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_unique<ReadRepository>(*st_);
  }

  static store::Collection Settings() { return *store::ParseCollection("settings"); }
  void CompleteSetUp(std::string_view management) {
    PutRaw(tenant::Platform(), Settings(), serveradmin::kCredentialID, kCredential);
    PutRaw(tenant::Platform(), Settings(), kManagementID, management);
  }
  // Writes the document, or removes it for none.
  void Place(const tenant::ID& scope, std::string_view id,
             const std::optional<std::string>& payload) {
    if (payload) return PutRaw(scope, Settings(), id, *payload);
    auto gone = st_->Documents().Delete(ctx_, scope, Settings(), id);
    ASSERT_TRUE(gone || errs::Is(gone.error(), store::kErrNotFound)) << gone.error().Message();
  }
  void Arrange(const std::optional<std::string>& pool, const std::optional<std::string>& binding,
               const std::optional<std::string>& settings) {
    Place(tenant::Platform(), kPairingCandidatesID, pool);
    Place(tenant::Platform(), kBindingID, binding);
    Place(*tenant::Parse("nord"), "settings", settings);
  }
  std::string Bound() { return Described(LoadBound(ctx_, repo_.get())); }
  std::string Data() { return Described(LoadData(ctx_, repo_.get())); }

  std::unique_ptr<ReadRepository> repo_;
};

}  // namespace bound_fixtures

namespace {

using bound_fixtures::BoundPool;
using bound_fixtures::BoundTest;
using bound_fixtures::Encoded;
using bound_fixtures::kBinding;
using bound_fixtures::Replaced;
using networkpairing::PairingPool;

TEST_F(BoundTest, BeforeSetUpAndWithoutAStore) {
  EXPECT_EQ(Bound(), "setup.incomplete");
  EXPECT_EQ(Data(), "setup.incomplete");
  EXPECT_EQ(bound_fixtures::Described(LoadBound(ctx_, nullptr)), "internal.unavailable");
  EXPECT_EQ(bound_fixtures::Described(LoadData(ctx_, nullptr)), "internal.unavailable");
}

TEST_F(BoundTest, UnboundWhileCandidatesWaitAndBoundByTheRecord) {
  CompleteSetUp(bound_fixtures::kManagement);
  const std::string unbound_data = "unbound vododedi-staging | Apotheke Nord |  | de";
  EXPECT_EQ(Bound(), "unbound  |  |  | ");
  EXPECT_EQ(Data(), unbound_data);

  // Candidates waiting for approval leave the server unbound; the read
  // hands back the pool and the configuration it saw.
  const PairingPool waiting = networkpairing::pool_fixtures::Pool();
  Arrange(Encoded(waiting), std::nullopt, std::nullopt);
  EXPECT_EQ(Bound(), "unbound  |  |  | ");
  EXPECT_EQ(Data(), unbound_data);
  ASSERT_TRUE(st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const BoundRead read, ReadBoundState(ctx_, tx));
    EXPECT_FALSE(read.installation);
    EXPECT_EQ(read.state.pool.version, 1);
    EXPECT_EQ(read.state.pool.candidates, waiting.candidates);
    EXPECT_EQ(read.state.configuration.discovered.name, "Apotheke Nord");
    return {};
  }));

  Arrange(Encoded(BoundPool()), std::string(kBinding), "{}");
  const std::string bound = "bound nord | Apotheke <Nord> | https://accounts.example | de";
  EXPECT_EQ(Bound(), bound);
  EXPECT_EQ(Data(), bound);
}

TEST_F(BoundTest, EveryDisagreementIsUnavailable) {
  CompleteSetUp(bound_fixtures::kManagement);
  const std::string bound_pool = Encoded(BoundPool());
  PairingPool unbound_pool = BoundPool();
  unbound_pool.bound = false;
  (*unbound_pool.candidates)[0].consumed = false;
  PairingPool marked = networkpairing::pool_fixtures::Pool();
  marked.bound = true;
  PairingPool demo_candidate = networkpairing::pool_fixtures::Pool();
  (*demo_candidate.candidates)[0].tenant = "demo";
  const std::string binding(kBinding);

  struct Case {
    std::string name;
    std::optional<std::string> pool;
    std::optional<std::string> binding;
    std::optional<std::string> settings = "{}";
  };
  const Case cases[] = {
      {"bound pool without binding", Encoded(marked), std::nullopt},
      {"consumed candidate without binding",
       Replaced(bound_pool, R"("Bound":true)", R"("Bound":false)"), std::nullopt},
      {"binding of another origin", bound_pool,
       Replaced(binding, "accounts.example", "accounts.example:8443")},
      {"binding in French", bound_pool, Replaced(binding, R"("de")", R"("fr")")},
      {"binding to the demonstration", bound_pool, Replaced(binding, R"("nord")", R"("demo")")},
      {"binding to a malformed tenant", bound_pool, Replaced(binding, R"("nord")", R"("Nord")")},
      {"binding with another member", bound_pool, Replaced(binding, "}", R"(,"Extra":1})")},
      {"binding with a space", bound_pool, Replaced(binding, R"("Schema":1)", R"("Schema": 1)")},
      {"binding of schema 2", bound_pool, Replaced(binding, R"("Schema":1)", R"("Schema":2)")},
      {"binding with a blank name", bound_pool,
       Replaced(binding, R"(Apotheke \u003cNord\u003e)", "  ")},
      {"binding beside an unbound pool", Encoded(unbound_pool), binding},
      {"binding without a pool", std::nullopt, binding},
      {"candidate of the demonstration", Encoded(demo_candidate), std::nullopt},
      {"bound pharmacy without settings", bound_pool, binding, std::nullopt},
      {"bound pharmacy's settings not an object", bound_pool, binding, "[]"},
      {"bound pharmacy's settings do not merge", bound_pool, binding, R"({"testMode":"ja"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange(c.pool, c.binding, c.settings);
    EXPECT_EQ(Bound(), "internal.unavailable");
    EXPECT_EQ(Data(), "internal.unavailable");
  }
  // The same records made consistent read again.
  Arrange(bound_pool, binding, "{}");
  EXPECT_EQ(Bound(), "bound nord | Apotheke <Nord> | https://accounts.example | de");
}

TEST_F(BoundTest, DemonstrationIsBoundFromTheStart) {
  CompleteSetUp(bound_fixtures::kDemoManagement);
  setup::Config demo = setup::DemoConfig();
  demo.language = "en";
  ASSERT_TRUE(setup::NewRepository(*st_).Complete(ctx_, demo));
  const std::string bound = "bound demo | Demo-Apotheke | " +
                            std::string(networksetup::kDemoAccountOrigin) + " | en | demo";
  EXPECT_EQ(Bound(), bound);
  EXPECT_EQ(Data(), bound);

  PairingPool pool = networkpairing::pool_fixtures::Pool();
  (*pool.candidates)[0].tenant = "demo";
  Place(tenant::Platform(), kPairingCandidatesID, Encoded(pool));
  EXPECT_EQ(Bound(), bound);

  // A candidate of a pharmacy.
  (*pool.candidates)[0].tenant = "nord";
  Place(tenant::Platform(), kPairingCandidatesID, Encoded(pool));
  EXPECT_EQ(Bound(), "internal.unavailable");
  Place(tenant::Platform(), kPairingCandidatesID, std::nullopt);

  // The set-up record in another language than the management state.
  PutRaw(tenant::Platform(), bound_fixtures::BoundTest::Settings(), kManagementID,
         Replaced(std::string(bound_fixtures::kDemoManagement), R"("en")", R"("de")"));
  EXPECT_EQ(Bound(), "internal.unavailable");
  PutRaw(tenant::Platform(), bound_fixtures::BoundTest::Settings(), kManagementID,
         bound_fixtures::kDemoManagement);

  // Without its settings the demonstration pharmacy is not found.
  Place(tenant::Demo(), "settings", std::nullopt);
  EXPECT_EQ(Bound(), "resource.not_found");
  EXPECT_EQ(Data(), "resource.not_found");
}

TEST_F(BoundTest, TheOwnerOfTheConsolesPagesIsTheBoundPharmacy) {
  const auto owner = [this] {
    errs::Result<tenant::ID> got = BoundOwner(ctx_, repo_.get());
    return got ? got->String() : networkpairing::pool_fixtures::CodeOf(got.error());
  };
  EXPECT_EQ(owner(), "setup.incomplete");
  CompleteSetUp(bound_fixtures::kManagement);
  EXPECT_EQ(owner(), "setup.incomplete");
  Arrange(Encoded(BoundPool()), std::string(kBinding), "{}");
  EXPECT_EQ(owner(), "nord");
  auto [ended, cancel] = ctx::WithCancel(ctx_);
  cancel();
  auto refused = BoundOwner(ended, repo_.get());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), ctx::kCanceled));
}

}  // namespace
}  // namespace kalvento::servermanagement
