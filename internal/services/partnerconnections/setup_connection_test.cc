/*
 * Exercises the connection through its public calls and then checks the start-up override rules in
 * two tables. The connection tests prepare a set-up record and settings documents through the
 * fixture's helpers, then compare configurations, credentials or error codes. The server tests
 * alter the management state behind a connection that already exists, which works because it holds
 * shared pointers and asks them again on every call. The override tests need no fixture, as those
 * functions depend on their arguments alone.
 */
#include "internal/services/partnerconnections/setup_connection.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"

namespace kalvento::services::partnerconnections {

namespace shop = integrations::shop;
namespace telemedicine = integrations::telemedicine;

namespace {

using testing::BoundTo;
using testing::CodeOf;

class SetupConnectionTest : public testing::SetupStoreTest {};

TEST_F(SetupConnectionTest, ShopAndDashboardComeFromThePharmacySettings) {
  CompleteSetup(/*demo=*/false);
  // Each member that ShopConfigOf maps gets a value of its own, so two swapped fields would show.
  // The switch arrives inverted: syncEnabled false must become sync_disabled true.
  SaveSettings(kNord, R"({"vododedi":{"syncEnabled":false,"source":"partner-api",)"
                      R"("apiBase":"https://shop.example/api/v1","partnerApiKey":"key-1",)"
                      R"("catalogPath":"/partner/catalog","orderWindowDays":45},)"
                      R"("interim":{"url":"https://dash.example","email":"a@example.org",)"
                      R"("password":"pw-1"}})");
  SetupConnection connection(Parts());

  auto config = connection.Shop(ctx_, kNord);
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_TRUE(config->sync_disabled);
  EXPECT_EQ(config->forced, shop::Mode::kPartnerAPI);
  EXPECT_EQ(config->base_url, "https://shop.example/api/v1");
  EXPECT_EQ(config->api_key.view(), "key-1");
  EXPECT_EQ(config->catalog_path, "/partner/catalog");
  EXPECT_EQ(config->order_history.days(), 45);

  auto login = connection.TelemedicineCredentials(ctx_, kNord);
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_EQ(login->host, "https://dash.example");
  EXPECT_EQ(login->email, "a@example.org");
  EXPECT_EQ(login->password.Bytes(), "pw-1");

  EXPECT_EQ(connection.BoundPharmacy(ctx_).value(), kNord);
  EXPECT_FALSE(connection.Demo(ctx_).value());

  // "demo" forces the simulated shop, any other word nothing.
  SaveSettings(kNord, R"({"vododedi":{"source":"demo","partnerApiKey":"key-1"}})");
  // The connection built above is asked again after each save, so a document kept from an earlier
  // call would fail these two checks.
  EXPECT_EQ(connection.Shop(ctx_, kNord)->forced, shop::Mode::kSimulated);
  SaveSettings(kNord, R"({"vododedi":{"source":"other","partnerApiKey":"key-1"}})");
  // This holds only off a server; on a native installation the same source makes Shop fail.
  EXPECT_EQ(connection.Shop(ctx_, kNord)->forced, shop::Mode::kNone);
}

// ShopConfigOf passes the number on without a check of its own, so the floor comes from
// OrderHistoryWindow: -5 reads back as 0, while 7 stays 7.
TEST(ShopConfigOfTest, NegativeHistoryWindowReadsAsNone) {
  domain::settings::Vododedi v;
  v.order_window_days = -5;
  EXPECT_EQ(ShopConfigOf(v).order_history.days(), 0);
  v.order_window_days = 7;
  EXPECT_EQ(ShopConfigOf(v).order_history.days(), 7);
}

TEST_F(SetupConnectionTest, ReadsOnlyTheSetUpPharmacy) {
  SetupConnection connection(Parts());
  // Before set-up the two calls differ on purpose: reading settings is an error, asking for the
  // bound pharmacy gives an empty optional.
  EXPECT_EQ(CodeOf(connection.Shop(ctx_, kNord)), "setup.incomplete");
  EXPECT_EQ(connection.BoundPharmacy(ctx_).value(), std::nullopt);

  // The connection above has already seen that there is no record. If that answer were kept, the
  // first case below would get setup.incomplete instead of the mismatch.
  CompleteSetup(/*demo=*/false);
  struct Case {
    std::string name;
    tenant::ID pharmacy;
    std::string code;
    std::string cause;
  };
  // Each row stops at a different step of Load: the comparison with the bound pharmacy, the
  // validation, the platform check and the branch to StagedSettings. An empty cause means that
  // only the code is compared.
  const Case cases[] = {
      {"other pharmacy", tenant::MustParse("sued"), "internal.unavailable",
       "app: the setup connection does not belong to the requesting pharmacy"},
      {"empty", tenant::ID(), "tenant.unknown", ""},
      {"platform scope", tenant::Platform(), "tenant.unknown", ""},
      {"staging off a server", *tenant::ParseScope("vododedi-staging"), "authz.forbidden", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = connection.Shop(ctx_, c.pharmacy);
    ASSERT_FALSE(config);
    EXPECT_EQ(CodeOf(config), c.code);
    if (!c.cause.empty()) {
      EXPECT_NE(config.error().Message().find(c.cause), std::string::npos);
    }
    // Both calls rely on Load for the scope checks, so a refusal must carry the same code
    // whichever one is used.
    EXPECT_EQ(CodeOf(connection.TelemedicineCredentials(ctx_, c.pharmacy)), c.code);
  }

  // Only the settings source is taken away. The request names the bound pharmacy, so it passes the
  // identity checks and reaches the later test for a missing source.
  SetupConnectionParts without_settings = Parts();
  without_settings.settings = nullptr;
  auto unread = SetupConnection(without_settings).Shop(ctx_, kNord);
  EXPECT_EQ(unread.error().Message(),
            "apperr: internal.unavailable: app: the setup connection has no tenant settings "
            "source");
  // With no parts at all the missing identity source is what counts, so the code is
  // internal.unavailable and not setup.incomplete.
  EXPECT_EQ(CodeOf(SetupConnection({}).Shop(ctx_, kNord)), "internal.unavailable");
}

TEST_F(SetupConnectionTest, DemonstrationSimulatesWhateverTheSettingsSay) {
  CompleteSetup(/*demo=*/true);
  // The document is saved under the demonstration tenant because that is the pharmacy requested
  // below. It holds a complete real connection, so any value that leaked into the results would be
  // noticed.
  SaveSettings(tenant::Demo(), R"({"vododedi":{"source":"partner-api","partnerApiKey":"key-1",)"
                               R"("apiBase":"https://shop.example/api/v1"},)"
                               R"("interim":{"url":"https://dash.example","email":"a@example.org",)"
                               R"("password":"pw-1"}})");
  SetupConnection connection(Parts());
  auto config = connection.Shop(ctx_, tenant::Demo());
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->forced, shop::Mode::kSimulated);
  // An empty key and address show that the settings were not mapped at all, rather than mapped and
  // then forced to simulation.
  EXPECT_TRUE(config->api_key.empty());
  EXPECT_TRUE(config->base_url.empty());
  EXPECT_EQ(config->Mode(), shop::Mode::kSimulated);

  auto login = connection.TelemedicineCredentials(ctx_, tenant::Demo());
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_EQ(*login, telemedicine::Credentials{});
  EXPECT_TRUE(connection.Demo(ctx_).value());
}

TEST_F(SetupConnectionTest, ServerInstallationConnectsThroughThePartnerAPIOnly) {
  auto native = NativeParts(BoundTo(kNord));
  // Off a server this source would give the simulated shop; here Shop must refuse it instead of
  // quietly simulating.
  SaveSettings(kNord, R"({"vododedi":{"source":"demo","partnerApiKey":"key-1"}})");
  SetupConnection connection(native.parts);
  ASSERT_TRUE(connection.Native());
  EXPECT_EQ(CodeOf(connection.Shop(ctx_, kNord)), "internal.unavailable");

  SaveSettings(kNord, R"({"vododedi":{"source":"partner-api","partnerApiKey":"key-1",)"
                      R"("apiBase":"https://shop.example/api/v1"}})");
  auto config = connection.Shop(ctx_, kNord);
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->Mode(), shop::Mode::kPartnerAPI);

  // The demonstration switch of a server is its management state's.
  EXPECT_FALSE(connection.Demo(ctx_).value());
  // Changed behind the existing connection: Demo reads the management state on each call, so the
  // new value has to show at once.
  native.management->data->installation.demo = true;
  EXPECT_TRUE(connection.Demo(ctx_).value());
  // A failed read must come out as the error itself; reporting false would pass the server off as
  // a live one.
  native.management->data = errs::Fail(apperr::New("internal.unavailable"));
  EXPECT_EQ(CodeOf(connection.Demo(ctx_)), "internal.unavailable");
}

TEST_F(SetupConnectionTest, StagingScopeServesTheUnboundServerFromItsManagementState) {
  auto native = NativeParts(testing::Unbound());
  // The staging tenant together with bound false is the one combination StagedSettings lets
  // through.
  native.management->data = servermanagement::LoadedInstallation{
      .installation = {.tenant = *tenant::ParseScope("vododedi-staging"), .name = "Apotheke Nord"},
      .bound = false};
  native.management->configuration.partner = {.api_key = "key-1",
                                              .interim = {.host = "https://dash.example/",
                                                          .email = "a@example.org",
                                                          .password = ossl::SecretBytes("pw-1")}};
  native.management->configuration.discovered.name = "Apotheke Nord";
  SetupConnection connection(native.parts);

  const tenant::ID staging = *tenant::ParseScope("vododedi-staging");
  auto config = connection.Shop(ctx_, staging);
  ASSERT_TRUE(config) << config.error().Message();
  // Shop would have failed on this native installation had the generated document not named the
  // partner API as its source.
  EXPECT_EQ(config->Mode(), shop::Mode::kPartnerAPI);
  EXPECT_EQ(config->base_url, "https://dash.example/api/v1");
  EXPECT_EQ(config->api_key.view(), "key-1");
  auto login = connection.TelemedicineCredentials(ctx_, staging);
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_EQ(login->email, "a@example.org");
  EXPECT_EQ(login->password.Bytes(), "pw-1");

  // Once bound, the staging scope is closed.
  native.management->data->installation.tenant = kNord;
  // Either change alone, the bound flag or the tenant, would be enough for the refusal; a real
  // binding is played here by making both.
  native.management->data->bound = true;
  EXPECT_EQ(CodeOf(connection.Shop(ctx_, staging)), "authz.forbidden");
}

// The catalogue path has a default because only one row of the table sets it.
config::ShopConfig ShopSettings(bool disabled, std::string mode, std::string base_url,
                                std::string key_file, std::string catalog_path = "") {
  config::ShopConfig shop;
  shop.disabled = disabled;
  shop.mode = std::move(mode);
  shop.base_url = std::move(base_url);
  shop.api_key_file = std::move(key_file);
  shop.catalog_path = std::move(catalog_path);
  return shop;
}

// All four arguments are strings, so a swapped pair would still compile; the order is provider,
// host, email, password file.
config::TelemedicineConfig TelemedicineSettings(std::string provider, std::string host,
                                                std::string email, std::string password_file) {
  config::TelemedicineConfig telemedicine;
  telemedicine.provider = std::move(provider);
  telemedicine.host = std::move(host);
  telemedicine.email = std::move(email);
  telemedicine.password_file = std::move(password_file);
  return telemedicine;
}

TEST(SetupOverrideTest, StartupSettingsOverrideOnlyWhole) {
  const tenant::ID nord = tenant::MustParse("nord");
  struct Case {
    std::string name;
    config::ShopConfig shop;
    tenant::ID pharmacy;
    bool ok;
  };
  const std::string base = "https://shop.example";
  // An empty pharmacy in a row stands for none given. The padded " partner-api " passes because
  // the mode is trimmed. A switched-off shop passes with "simulated", which is tested first, but
  // fails with base URL, key file and pharmacy all present, since the full override requires the
  // shop to be on.
  const Case shop_cases[] = {
      {"nothing given", ShopSettings(false, "", "", ""), {}, true},
      {"base URL alone", ShopSettings(false, "", base, ""), nord, false},
      {"base URL and key file without pharmacy",
       ShopSettings(false, "", base, "/run/key"),
       {},
       false},
      {"base URL, key file and pharmacy", ShopSettings(false, "", base, "/run/key"), nord, true},
      {"explicit partner API", ShopSettings(false, " partner-api ", base, "/run/key"), nord, true},
      {"partner API without base URL", ShopSettings(false, "partner-api", "", "/run/key"), nord,
       false},
      {"explicit simulation", ShopSettings(false, "simulated", "x", ""), {}, true},
      {"switched off alone", ShopSettings(true, "", "", ""), nord, false},
      {"switched off and simulated", ShopSettings(true, "simulated", "", ""), {}, true},
      {"switched off with the rest", ShopSettings(true, "", base, "/run/key"), nord, false},
      {"catalogue path alone", ShopSettings(false, "", "", "", "/c"), nord, false},
  };
  for (const Case& c : shop_cases) {
    SCOPED_TRACE(c.name);
    auto checked = ValidateSetupShopOverride(c.pharmacy, c.shop);
    EXPECT_EQ(checked.has_value(), c.ok);
    // The second condition keeps error() from being called on a success: a row that passes by
    // mistake is already reported by the line above.
    if (!c.ok && !checked) {
      EXPECT_EQ(checked.error().Message(),
                "app: partial shop startup override; use the verified setup connection, explicit "
                "simulated mode, or base URL, key file and pharmacy together");
    }
  }
  // Two spaces as the mode still count as nothing given, while the off switch alone ends the
  // ownership.
  EXPECT_TRUE(SetupOwnsShop(ShopSettings(false, "  ", "", "")));
  EXPECT_FALSE(SetupOwnsShop(ShopSettings(true, "", "", "")));

  struct TelemedicineCase {
    std::string name;
    config::TelemedicineConfig telemedicine;
    tenant::ID pharmacy;
    bool ok;
  };
  // "off" and "simulator" pass without a pharmacy, and the simulator even with a stray host. The
  // last row gives a single space as the password file, which counts as missing and makes the
  // override partial.
  const TelemedicineCase telemedicine_cases[] = {
      {"nothing given", TelemedicineSettings("", "", "", ""), {}, true},
      {"off alone", TelemedicineSettings("off", "", "", ""), {}, true},
      {"simulator", TelemedicineSettings("simulator", "x", "", ""), {}, true},
      {"host alone", TelemedicineSettings("", "https://dash.example", "", ""), nord, false},
      {"whole interim",
       TelemedicineSettings("vododedi-interim", "https://dash.example", "a@example.org", "/run/pw"),
       nord, true},
      {"interim without pharmacy",
       TelemedicineSettings("vododedi-interim", "https://dash.example", "a@example.org", "/run/pw"),
       {},
       false},
      {"interim without password",
       TelemedicineSettings("vododedi-interim", "https://dash.example", "a@example.org", " "), nord,
       false},
  };
  for (const TelemedicineCase& c : telemedicine_cases) {
    SCOPED_TRACE(c.name);
    // The shop and telemedicine checks run separately and have their own messages, so this loop
    // pins the telemedicine wording.
    auto checked = ValidateSetupTelemedicineOverride(c.pharmacy, c.telemedicine);
    EXPECT_EQ(checked.has_value(), c.ok);
    if (!c.ok && !checked) {
      EXPECT_EQ(checked.error().Message(),
                "app: partial telemedicine startup override; use the verified setup connection, "
                "explicit simulator, or provider, host, email, password file and pharmacy "
                "together");
    }
  }
}

}  // namespace
}  // namespace kalvento::services::partnerconnections
