#include "app/apptest/stand_ins_test_support.h"

#include "internal/integrations/shop/demo.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::app::apptest {

namespace shoptest = integrations::shop::shoptest;

namespace {

constexpr std::string_view kZone = "Europe/Berlin";

shoptest::PlatformOptions PlatformFor() {
  auto zone = clock::LoadZone(kZone);
  if (!zone) throw errs::Panic("stand-ins: " + zone.error().Message());
  auto state = integrations::shop::DemoPharmacyAt(clock::Now(), *zone);
  if (!state) throw errs::Panic("stand-ins: " + state.error().Message());
  shoptest::PlatformOptions o;
  o.pharmacy = tenant::MustParse(kLivePharmacy);
  o.state = std::move(*state);
  // An installation finds the partner API under the dashboard's host.
  o.prefix = "/api/v1";
  return o;
}

std::string Quoted(std::string_view text) { return *jsonx::Encode(std::string(text)); }

}  // namespace

StandIns::StandIns()
    : accounts_(std::make_unique<accounts::accountstest::AccountService>()),
      platform_(std::make_unique<shoptest::Platform>(PlatformFor())) {
  accounts_->SetInstancePharmacy(std::string(kLivePharmacy), std::string(kLivePharmacyName));
  accounts::accountstest::FakeUser owner;
  owner.email = std::string(kLiveEmail);
  owner.password = std::string(kLivePassword);
  owner.id = std::string(kLiveUserID);
  owner.pharmacy_id = std::string(kLivePharmacy);
  owner.role = "admin";
  owner.username = std::string(kLiveEmail);
  owner.display_name = "Dr. Marta Inhaberin";
  accounts_->AddUser(std::move(owner));
  platform_->SetPharmacies({integrations::shop::PartnerPharmacy{
      .id = platform_->pharmacy_id(),
      .name = std::string(kLivePharmacyName),
      .official_name = "Apotheke am Markt e.K.",
      .owner = "Dr. Marta Inhaberin",
      .street = "Marktplatz 3",
      .postal_code = "10117",
      .city = "Berlin",
      .domain = std::string(shoptest::kHost),
      .email = "kontakt@apotheke-am-markt.test",
      .phone_number = "030 1234567",
  }});
}

StandIns::~StandIns() = default;

std::string StandIns::RootsPEM() const { return accounts_->server().CAPEM() + platform_->ca_pem(); }

std::string StandIns::AccountKeys() const {
  return "fake-key:" + encoding::kRawURLBase64.Encode(accounts_->PublicKey());
}

std::string StandIns::PartnerCheckBody() const {
  return R"({"apiKey":)" + Quoted(shoptest::kKey) + R"(,"interim":{"host":)" +
         Quoted(platform_->DashboardURL()) + R"(,"email":)" + Quoted(shoptest::kDashboardEmail) +
         R"(,"password":)" + Quoted(shoptest::kDashboardPassword) + "}}";
}

std::string StandIns::CompletionBody(std::string_view database_dsn) const {
  return R"({"language":"de","account":{"baseUrl":)" + Quoted(accounts_->Origin() + "/") +
         R"(,"instanceId":)" + Quoted(accounts_->instance_id()) + R"(,"instanceSecret":)" +
         Quoted(encoding::kRawURLBase64.Encode(accounts_->secret())) +
         R"(},"database":{"driver":"postgres","dsn":)" + Quoted(database_dsn) + "}," +
         R"("pharmacy":{"street":"Marktplatz 3","postalCode":"10117","city":"Berlin",)"
         R"("licenseNumber":"BE-APO-1234","responsiblePharmacist":"Dr. Marta Inhaberin"},)"
         R"("partner":)" +
         PartnerCheckBody() + "}";
}

std::string StandIns::SignInBody() const {
  return R"({"email":)" + Quoted(kLiveEmail) + R"(,"password":)" + Quoted(kLivePassword) + "}";
}

}  // namespace kalvento::app::apptest
