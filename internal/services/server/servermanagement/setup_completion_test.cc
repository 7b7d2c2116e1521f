// The server's first set-up over the store as the application layers it:
// the refusals that leave nothing behind, the hour a partner check counts,
// the stored state of a partner installation and of a demonstration, the
// built-in preset written in the same transaction, and a completion that comes
// second.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/services/server/serveradmin/credentials.h"
#include "internal/services/server/servermanagement/setup_completion_test_support.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/store/storetest/hooked.h"

namespace kalvento::servermanagement {
namespace {

using management_fixtures::FaultOf;
using management_fixtures::kAdminPassword;
using management_fixtures::ManagementTest;
using management_fixtures::PartnerValues;

using SetupCompletionTest = ManagementTest;

TEST_F(SetupCompletionTest, RefusalsStoreNothing) {
  const struct {
    std::string language;
    setup::Partner partner;
    bool demo;
    std::string preset;
    std::string want;
  } cases[] = {
      {"DE", PartnerValues(), false, "abholung",
       "validation.failed language:validation.malformed preset:validation.malformed"},
      // A demonstration never stores credentials: each given one is named.
      {"de", setup::Partner{.api_key = "key-1"}, true, "",
       "validation.failed partner.apiKey:validation.malformed"},
      {"en", PartnerValues("", "https://dash.example", "", "pw"), true, "Pickup",
       "validation.failed preset:validation.malformed "
       "partner.interim.host:validation.malformed partner.interim.password:validation.malformed"},
      // Credentials nobody checked.
      {"de", PartnerValues(), false, "", "setup.incomplete"},
      {"de", PartnerValues("key-1", ""), false, "",
       "validation.failed partner.interim.host:validation.required"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(FaultOf(service_->CompleteSetup(ctx_, tc.language, tc.partner, kAdminPassword,
                                              tc.demo, tc.preset)),
              tc.want)
        << tc.language << " " << tc.preset;
  }
  EXPECT_EQ(*service_->Required(ctx_), true);
  EXPECT_EQ(Management(), "<missing>");
  EXPECT_EQ(probes_, 0);
}

TEST_F(SetupCompletionTest, ACheckCountsForOneHour) {
  ASSERT_TRUE(service_->CheckPartner(ctx_, PartnerValues()));
  EXPECT_EQ(probed_, PartnerValues());
  now_ += std::chrono::hours(1);
  EXPECT_EQ(
      FaultOf(service_->CompleteSetup(ctx_, "de", PartnerValues(), kAdminPassword, false, "")),
      "setup.incomplete");
  // Checked again, but another password is given at completion.
  ASSERT_TRUE(service_->CheckPartner(ctx_, PartnerValues()));
  now_ += std::chrono::minutes(59);
  EXPECT_EQ(FaultOf(service_->CompleteSetup(
                ctx_, "de", PartnerValues("key-1", "https://dash.example", "a@example.org", "pw-2"),
                kAdminPassword, false, "")),
            "setup.incomplete");
  EXPECT_EQ(Management(), "<missing>");
  ASSERT_TRUE(service_->CompleteSetup(ctx_, "de", PartnerValues(), kAdminPassword, false, ""));
  EXPECT_EQ(*service_->Required(ctx_), false);
  // After completion no check reaches the partner platform.
  refuse_probe_ = true;
  EXPECT_EQ(FaultOf(service_->CheckPartner(ctx_, PartnerValues())), "setup.already_completed");
}

TEST_F(SetupCompletionTest, APartnerInstallationStoresItsStateOnce) {
  ASSERT_TRUE(service_->CheckPartner(ctx_, PartnerValues()));
  ASSERT_TRUE(service_->CompleteSetup(ctx_, "de", PartnerValues(), kAdminPassword, false, ""));
  // Whole seconds, and never the logo preview.
  EXPECT_EQ(Management(),
            R"({"version":1,"language":"de","partner":{"apiKey":"key-1","interim":{"host":)"
            R"("https://dash.example","email":"a@example.org","password":"pw-1"}},"discovered":)"
            R"({"name":"Apotheke Nord","street":"Hafenstraße 1","postalCode":"24103","city":)"
            R"("Kiel","logoUrl":"https://dash.example/logo.png"},"completedAt":)"
            R"("2026-03-01T12:00:00Z"})");
  EXPECT_EQ(service_->Load(ctx_)->discovered.name, "Apotheke Nord");
  // No set-up record for a partner installation: its first binding brings
  // the pharmacy.
  EXPECT_EQ(Stored(tenant::Platform(), Settings(), setup::kRecordID), "<missing>");

  const std::string first = Management();
  EXPECT_EQ(FaultOf(service_->CompleteSetup(ctx_, "de", PartnerValues(), "Ganz anderes Passwort 7",
                                            false, "")),
            "setup.already_completed");
  EXPECT_EQ(FaultOf(service_->CheckPartner(ctx_, PartnerValues())), "setup.already_completed");
  EXPECT_EQ(Management(), first);
  EXPECT_TRUE(service_->Authenticate(ctx_, "admin", kAdminPassword));
  EXPECT_EQ(FaultOf(service_->Authenticate(ctx_, "admin", "Ganz anderes Passwort 7")),
            "auth.invalid_credentials");
}

TEST_F(SetupCompletionTest, ADemonstrationIsBoundToItsPharmacyInTheSameTransaction) {
  ASSERT_TRUE(service_->CompleteSetup(ctx_, "en", setup::Partner{}, kAdminPassword, true, ""));
  EXPECT_EQ(Management(), R"({"version":1,"demo":true,"language":"en","partner":{},"discovered":)"
                          R"({"name":"Demo-Apotheke"},"completedAt":"2026-03-01T12:00:00Z"})");
  auto record = setup::NewRepository(*st_).Load(ctx_);
  ASSERT_TRUE(record) << record.error().Message();
  EXPECT_TRUE(record->demo);
  EXPECT_EQ(record->identity.tenant, tenant::Demo());
  EXPECT_EQ(record->language, "en");
  const ReadRepository read(*st_);
  auto bound = LoadBound(ctx_, &read);
  ASSERT_TRUE(bound) << bound.error().Message();
  EXPECT_TRUE(bound->bound);
  EXPECT_TRUE(bound->installation.demo);
  EXPECT_EQ(probes_, 0);
}

TEST_F(SetupCompletionTest, ThePresetIsWrittenWithTheStateOrNothingIs) {
  // The preset's room writes are its last step: failing them must take the
  // credential, the set-up record and the state back with them.
  bool fail = true;
  int room_writes = 0;
  auto hooked = store::storetest::Hooked::Over(
      st_,
      [&](std::string_view op, const tenant::ID&, std::string_view collection,
          std::string_view) -> std::optional<errs::Error> {
        if (op != "put" || collection != "stations") return std::nullopt;
        ++room_writes;
        if (fail) return apperr::New("request.invalid_parameter");
        return std::nullopt;
      });
  auto made = New(
      *hooked, [](std::size_t n) { return ossl::RandomBytes(n); }, [this] { return now_; },
      verification_,
      [](const ctx::Context&) { return errs::Result<std::optional<tenant::ID>>(std::nullopt); });
  ASSERT_TRUE(made) << made.error().Message();
  Service& service = **made;

  EXPECT_EQ(FaultOf(service.CompleteSetup(ctx_, "de", {}, kAdminPassword, true, "pickup")),
            "request.invalid_parameter");
  EXPECT_EQ(room_writes, 1);
  EXPECT_EQ(*service.Required(ctx_), true);
  EXPECT_EQ(Management(), "<missing>");
  EXPECT_EQ(Stored(tenant::Platform(), Settings(), serveradmin::kCredentialID), "<missing>");
  EXPECT_EQ(Stored(tenant::Platform(), Settings(), setup::kRecordID), "<missing>");
  EXPECT_EQ(Stored(tenant::Demo(), Settings(), "settings"), "<missing>");

  fail = false;
  ASSERT_TRUE(service.CompleteSetup(ctx_, "de", {}, kAdminPassword, true, "pickup"));
  EXPECT_EQ(*service.Required(ctx_), false);
  const auto presets = SharedSettings(*st_, gate_).WorkflowPresets(ctx_);
  ASSERT_TRUE(presets) << presets.error().Message();
  EXPECT_EQ(presets->presets,
            (std::vector<WorkflowPresetMatch>{{"shipping", false}, {"pickup", true}}));
}

TEST_F(SetupCompletionTest, AnInconsistentStoreIsNeverSetUpAgain) {
  serveradmin::Credentials credentials(st_.get(),
                                       [](std::size_t n) { return ossl::RandomBytes(n); });
  ASSERT_TRUE(credentials.Initialize(ctx_, kAdminPassword));
  EXPECT_EQ(FaultOf(service_->CompleteSetup(ctx_, "de", {}, kAdminPassword, true, "")),
            "internal.unavailable");
  EXPECT_EQ(FaultOf(service_->CheckPartner(ctx_, PartnerValues())), "internal.unavailable");
  EXPECT_EQ(Management(), "<missing>");
}

}  // namespace
}  // namespace kalvento::servermanagement
