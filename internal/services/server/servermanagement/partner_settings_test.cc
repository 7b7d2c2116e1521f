// The partner settings of the console over the store as the application
// layers it, unbound and bound: the view without secrets, updates that keep
// or replace credentials, what a change of the pharmacy source drops, the
// staged caches before the first binding, and revisions that went stale
// before or during an update.

#include "internal/services/server/servermanagement/partner_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/services/server/servermanagement/setup_completion_test_support.h"

namespace kalvento::servermanagement {
namespace partner_fixtures {

using management_fixtures::ManagementTest;

// Adds helpers that plant and read raw records beside the service, so a test compares what an
// update left in the store and not only what the service reports. The text helpers answer with
// short strings, which lets one EXPECT_EQ cover several records at once.
class PartnerSettingsTest : public ManagementTest {
 protected:
  // The fault's text stands in when the read fails, so a comparison with an expected revision
  // fails and shows the reason.
  std::string Revision() {
    auto view = service_->Partner(ctx_);
    return view ? view->revision : management_fixtures::FaultOf(view);
  }
  // The pharmacy's logo and sync record in the scope.
  void PlantFetched(const tenant::ID& scope) {
    auto saved = SettingsRepositoryOver(*st_).SaveLogo(ctx_, scope,
                                                       {.content_type = "image/png",
                                                        .body = "PNG",
                                                        .source_url = found_.logo_url,
                                                        .fetched_at = now_});
    // A failed assertion leaves only this helper, not the test that called it; the sync record is
    // then not planted.
    ASSERT_TRUE(saved) << saved.error().Message();
    // The source "x" can never equal a PharmacySourceKey, which is a hex SHA-256. That is enough
    // here, because the tests only ask whether the record is still there.
    PutRaw(scope, Settings(), kSyncID, R"({"fetchedAt":"2026-03-01T12:00:00Z","source":"x"})");
  }
  // "logo sync", "logo", "sync" or "".
  std::string Fetched(const tenant::ID& scope) {
    // The order is fixed, logo before sync, so the result can be compared as one string.
    std::string out;
    if (Stored(scope, Logos(), kLogoID) != "<missing>") out += "logo";
    if (Stored(scope, Settings(), kSyncID) != "<missing>") out += out.empty() ? "sync" : " sync";
    return out;
  }
  // Dereferences the merge unchecked, so the tenant must already be bound and its document
  // readable.
  domain::settings::Settings NordSettings() {
    return *domain::settings::Merge(Stored(Nord(), Settings(), "settings"));
  }
  void Stage(std::string_view collection) {
    PutRaw(Staging(), *store::ParseCollection(collection), "o-1", R"({"id":"o-1"})");
  }
  // Names the staged collections that still hold "o-1", in the order of the list and separated by
  // one space.
  std::string Staged() {
    std::string out;
    for (std::string_view name : {kOrderCacheCollection, kOfficeCacheCollection}) {
      if (Stored(Staging(), *store::ParseCollection(name), "o-1") != "<missing>") {
        out += out.empty() ? std::string(name) : " " + std::string(name);
      }
    }
    return out;
  }
};

}  // namespace partner_fixtures

namespace {

using management_fixtures::FaultOf;
using management_fixtures::PartnerValues;
using partner_fixtures::PartnerSettingsTest;

TEST_F(PartnerSettingsTest, TheViewShowsNoSecret) {
  // Before set-up there is no partner to show, and the read reports that instead of an empty view.
  EXPECT_EQ(FaultOf(service_->Partner(ctx_)), "setup.incomplete");
  CompleteUnbound();
  auto unbound = service_->Partner(ctx_);
  ASSERT_TRUE(unbound) << unbound.error().Message();
  // "unbound:1:0" reads as no bound tenant, management record at version 1, and document version 0
  // because no settings document is stored yet. The two credentials appear as flags only.
  EXPECT_EQ(*jsonx::Encode(*unbound),
            R"({"revision":"unbound:1:0","host":"https://dash.example","email":"a@example.org",)"
            R"("apiKeyConfigured":true,"passwordConfigured":true})");
  Bind();
  // Binding writes the pharmacy's first settings document at version 1 and leaves the management
  // record at version 1.
  EXPECT_EQ(Revision(), "nord:1:1");
}

TEST_F(PartnerSettingsTest, EmptyValuesKeepTheCredentialsAndVerifyThemAgain) {
  CompleteUnbound();
  Bind();
  PlantFetched(Nord());
  // Counted from here, since the steps before may have probed already.
  const int probes = probes_;
  found_.name = "Apotheke Nord am Hafen";
  ASSERT_TRUE(service_->UpdatePartner(ctx_, "nord:1:1", setup::Partner{}));
  EXPECT_EQ(probes_, probes + 1);
  // The probe sees the merged credentials, not the empty values that were passed in.
  EXPECT_EQ(probed_, PartnerValues());
  // Both records are written even though no credential changed: the document goes from 1 to 2, and
  // so does the management record, which takes the newly reported name.
  EXPECT_EQ(Revision(), "nord:2:2");
  const domain::settings::Settings s = NordSettings();
  EXPECT_EQ(s.vododedi.partner_api_key, "key-1");
  EXPECT_EQ(s.vododedi.api_base, "https://dash.example/api/v1");
  EXPECT_EQ(s.interim.password.view(), "pw-1");
  auto config = service_->Load(ctx_);
  EXPECT_EQ(config->discovered.name, "Apotheke Nord am Hafen");
  EXPECT_EQ(config->discovered.logo_preview_data_url, "");
  // Host and e-mail are the same, so the source is the same and the fetched data stay.
  EXPECT_EQ(Fetched(Nord()), "logo sync");
}

// Which updates count as another source of the pharmacy data, bound: the
// logo and sync record of the pharmacy go and its logo URL empties.
TEST_F(PartnerSettingsTest, AnotherSourceDropsWhatCameFromTheOldOne) {
  // The first two rows change only the password or add a trailing "/", which is still the same
  // source. A new host needs its own API key and password, a new e-mail needs a password, and both
  // count as a new source.
  const struct {
    setup::Partner given;
    std::string fetched;
    std::string logo_url;
  } cases[] = {
      {PartnerValues("", "", "", "pw-2"), "logo sync", "https://dash.example/logo.png"},
      {PartnerValues("", "https://dash.example/", "", "pw-2"), "logo sync",
       "https://dash.example/logo.png"},
      {PartnerValues("key-2", "https://dash2.example", "", "pw-2"), "", ""},
      {PartnerValues("", "", "b@example.org", "pw-2"), "", ""},
      // Letter case counts for the source, not for the API endpoint.
      {PartnerValues("", "https://Dash.example", "", "pw-2"), "", ""},
  };
  CompleteUnbound();
  Bind();
  // The starting payloads are kept so that each row can begin from the same credentials and logo
  // URL.
  const std::string management = Management();
  const std::string settings = Stored(Nord(), Settings(), "settings");
  for (const auto& tc : cases) {
    PutRaw(tenant::Platform(), Settings(), kManagementID, management);
    PutRaw(Nord(), Settings(), "settings", settings);
    PlantFetched(Nord());
    // Read for each row instead of written as a literal, because the earlier rows and the
    // restoring writes may have moved the versions.
    const std::string before = Revision();
    auto updated = service_->UpdatePartner(ctx_, before, tc.given);
    ASSERT_TRUE(updated) << updated.error().Message();
    EXPECT_EQ(probed_.interim.password.view(), "pw-2");
    EXPECT_EQ(Fetched(Nord()), tc.fetched) << tc.given.interim.host << tc.given.interim.email;
    EXPECT_EQ(NordSettings().pharmacy.logo_url, tc.logo_url);
    // Only the logo URL is emptied; the rest of the pharmacy block survives a change of source.
    EXPECT_EQ(NordSettings().pharmacy.city, "Kiel");
    EXPECT_NE(Revision(), before);
  }
}

TEST_F(PartnerSettingsTest, BeforeTheFirstBindingTheDraftAndThePlatformScopeChange) {
  CompleteUnbound();
  auto drafted = st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(Configuration config, Load(ctx_, tx));
    config.pharmacy_draft = domain::settings::Pharmacy{.name = "Apotheke Nord",
                                                       .logo_url = "https://dash.example/logo.png"};
    // Expects version 1 from set-up and leaves version 2, which is why the next revision is
    // "unbound:2:0".
    return SaveConfiguration(ctx_, tx, 1, config);
  });
  ASSERT_TRUE(drafted) << drafted.error().Message();
  PlantFetched(tenant::Platform());
  Stage(kOrderCacheCollection);
  Stage(kOfficeCacheCollection);

  // The same four values: the staged data stay.
  ASSERT_TRUE(service_->UpdatePartner(ctx_, "unbound:2:0", setup::Partner{}));
  // The update above moved the management record from 2 to 3. The document version stays 0 because
  // the credentials live in that record until the first binding.
  EXPECT_EQ(Staged(), "order-cache office-cache");
  EXPECT_EQ(Fetched(tenant::Platform()), "logo sync");

  // A new e-mail is a new source, so the staged caches go together with the platform's logo and
  // sync record.
  ASSERT_TRUE(
      service_->UpdatePartner(ctx_, "unbound:3:0", PartnerValues("", "", "b@example.org", "pw-2")));
  EXPECT_EQ(Staged(), "");
  EXPECT_EQ(Fetched(tenant::Platform()), "");
  auto config = service_->Load(ctx_);
  ASSERT_TRUE(config) << config.error().Message();
  // The draft loses its logo URL but keeps its edited name.
  EXPECT_EQ(config->pharmacy_draft->logo_url, "");
  EXPECT_EQ(config->pharmacy_draft->name, "Apotheke Nord");
  // The API key and host are kept because the endpoint is the same; e-mail and password are the
  // given ones.
  EXPECT_EQ(config->partner,
            PartnerValues("key-1", "https://dash.example", "b@example.org", "pw-2"));
  EXPECT_EQ(Revision(), "unbound:4:0");
}

TEST_F(PartnerSettingsTest, RefusalsChangeNothing) {
  CompleteUnbound();
  Bind();
  const std::string stored = Stored(Nord(), Settings(), "settings");
  const int probes = probes_;
  // The first two rows leave out a credential that may not be carried over to another host or
  // e-mail. The third uses plain http. The last two carry a revision with an old document version
  // and one from before the binding.
  const struct {
    std::string revision;
    setup::Partner given;
    std::string want;
  } cases[] = {
      {"nord:1:1", PartnerValues("", "https://dash2.example", "", "pw-2"),
       "validation.failed partner.apiKey:validation.required"},
      {"nord:1:1", PartnerValues("", "", "b@example.org", ""),
       "validation.failed partner.interim.password:validation.required"},
      {"nord:1:1", PartnerValues("key-2", "http://dash.example", "", ""), "validation.malformed"},
      {"nord:1:0", setup::Partner{}, "resource.conflict"},
      {"unbound:1:0", setup::Partner{}, "resource.conflict"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(FaultOf(service_->UpdatePartner(ctx_, tc.revision, tc.given)), tc.want)
        << tc.given.interim.host;
  }
  refuse_probe_ = true;
  EXPECT_EQ(FaultOf(service_->UpdatePartner(ctx_, "nord:1:1", PartnerValues("", "", "", "pw-2"))),
            "auth.invalid_credentials");
  // One more probe in all: the five rows above were refused before the partner platform was asked,
  // and only the refused sign-in reached it.
  EXPECT_EQ(probes_, probes + 1);
  EXPECT_EQ(Stored(Nord(), Settings(), "settings"), stored);
  EXPECT_EQ(Revision(), "nord:1:1");
}

TEST_F(PartnerSettingsTest, TwoConsolesWithOneRevision) {
  CompleteUnbound();
  Bind();
  ASSERT_TRUE(service_->UpdatePartner(ctx_, "nord:1:1", PartnerValues("", "", "", "pw-2")));
  // The first update moved the revision on, so the second console's copy is stale although its
  // values are valid.
  EXPECT_EQ(FaultOf(service_->UpdatePartner(ctx_, "nord:1:1", PartnerValues("", "", "", "pw-3"))),
            "resource.conflict");
  EXPECT_EQ(NordSettings().interim.password.view(), "pw-2");
}

// Another process edits the pharmacy's settings while the partner platform
// checks the new credentials: the transaction sees the new revision.
TEST_F(PartnerSettingsTest, AnEditDuringTheVerificationWins) {
  CompleteUnbound();
  Bind();
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  bool edited = false;
  // This verification plays the slow partner platform: while it runs, the other process saves the
  // pharmacy's document. The flag limits that to the first call.
  auto racing = std::make_shared<setup::PartnerVerification>(
      [&](const ctx::Context& c, const setup::Partner&) -> errs::Result<setup::DiscoveredPharmacy> {
        if (!edited) {
          edited = true;
          auto doc = repository::settings::Repository(*other->app).Load(c, Nord());
          EXPECT_TRUE(doc);
          // The document is saved back with the same content; the new version alone is enough to
          // make the revision stale.
          EXPECT_TRUE(repository::settings::Repository(*other->app).Save(c, Nord(), *doc));
        }
        return found_;
      },
      [this] { return now_; });
  // A second service over the same store, with the racing verification in place of the fixture's
  // own.
  auto made = New(
      *st_, [](std::size_t n) { return ossl::RandomBytes(n); }, [this] { return now_; }, racing,
      [](const ctx::Context&) { return errs::Result<std::optional<tenant::ID>>(std::nullopt); });
  ASSERT_TRUE(made);
  // The revision is still current when the call starts, so only the check made after the
  // verification can refuse it.
  EXPECT_EQ(FaultOf((*made)->UpdatePartner(ctx_, "nord:1:1", PartnerValues("", "", "", "pw-2"))),
            "resource.conflict");
  EXPECT_EQ(NordSettings().interim.password.view(), "pw-1");
  // The document version 2 comes from the other process; the management record stayed at 1, so the
  // update wrote nothing.
  EXPECT_EQ(Revision(), "nord:1:2");
}

TEST_F(PartnerSettingsTest, ADemonstrationRefusesUpdates) {
  ASSERT_TRUE(service_->CompleteSetup(ctx_, "de", setup::Partner{},
                                      management_fixtures::kAdminPassword, true, ""));
  const std::string revision = Revision();
  EXPECT_EQ(revision, "demo:1:1");
  // The revision is current, so the refusal comes from the demonstration and not from a stale
  // console.
  EXPECT_EQ(FaultOf(service_->UpdatePartner(ctx_, revision, PartnerValues())), "authz.forbidden");
  // Neither the set-up nor the refused update asked the partner platform.
  EXPECT_EQ(probes_, 0);
}

TEST_F(PartnerSettingsTest, ReplacePharmacyKeepsEveryOtherMember) {
  auto replaced = ReplacePharmacy(R"({"testMode":true,"pharmacy":{"name":"Alt"},"x":[1]})",
                                  domain::settings::Pharmacy{.name = "Neu"});
  ASSERT_TRUE(replaced) << replaced.error().Message();
  // The block is replaced whole, not merged: "Alt" is gone and members that were not given are
  // written empty. The member keeps its place between the other two.
  EXPECT_EQ(*replaced,
            R"({"testMode":true,"pharmacy":{"name":"Neu","officialName":"","street":"","zip":"",)"
            R"("city":"","licenseNumber":"","phone":"","email":"","logoText":"","logoUrl":"",)"
            R"("brandColor":""},"x":[1]})");
  // Both texts are valid JSON but no object, so there is nowhere to put the block.
  EXPECT_EQ(FaultOf(ReplacePharmacy("null", {})), "internal.unavailable");
  EXPECT_EQ(FaultOf(ReplacePharmacy("[1]", {})), "internal.unavailable");
}

}  // namespace
}  // namespace kalvento::servermanagement
