#include "app/apptest/stand_ins_test_support.h"

#include <vector>

#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/integrations/shop/demo.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/png/png.h"

namespace kalvento::app::apptest {

namespace shoptest = integrations::shop::shoptest;

namespace {

constexpr std::string_view kZone = "Europe/Berlin";

shoptest::PlatformOptions PlatformFor() {
  auto zone = clock::LoadZone(kZone);
  if (!zone) throw errs::Panic("stand-ins: " + zone.error().Message());
  auto state = integrations::shop::DemoPharmacyAt(clock::Now(), *zone);
  if (!state) throw errs::Panic("stand-ins: " + state.error().Message());
  // Every order whose prescription has arrived has it filed with the
  // dashboard, so its prescription can be printed; every paid order has
  // its invoice, as the shop issues one with the payment.
  for (integrations::shop::Order& order : state->orders) {
    if (order.prescription == "received" || order.prescription == "ok") {
      order.prescription_doc_id = "rezept-" + order.id;
    }
    if (order.payment == "paid" || order.payment == "received" || order.payment == "billed") {
      order.billing.invoice_id = "rechnung-" + order.id;
    }
  }
  shoptest::PlatformOptions o;
  o.pharmacy = tenant::MustParse(kLivePharmacy);
  o.state = std::move(*state);
  // An installation finds the partner API under the dashboard's host.
  o.prefix = "/api/v1";
  // A working day's traffic, and a test's, stays within the window.
  o.rate_limit = 100000;
  return o;
}

std::string Quoted(std::string_view text) { return *jsonx::Encode(std::string(text)); }

constexpr std::string_view kLogoPath = "/uploads/logo-apotheke-am-markt.png";

// The pharmacy's logo: a small green square.
std::string LogoPNG() {
  png::Image image = png::NewImage(32, 32);
  for (std::size_t i = 0; i < image.pix.size(); i += 4) {
    image.pix[i] = 0x1f;
    image.pix[i + 1] = 0x8a;
    image.pix[i + 2] = 0x4c;
    image.pix[i + 3] = 0xff;
  }
  return png::Encode(image);
}

// A filed document as the dashboard's storage keeps it: one A4 page naming
// the document.
std::string FiledPDF(std::string_view name) {
  return documents::pdfwriter::AssemblePage(documents::pdfwriter::Page{
      .width = 595.28,
      .height = 841.89,
      .stream = "BT /F2 18 Tf 72 760 Td (" + std::string(name) + ") Tj ET"});
}

// The pharmacy as the dashboard account names it.
jsonx::Value AccountPharmacy(std::int64_t id) {
  jsonx::Value record = jsonx::Value::MakeObject();
  record.Add("id", jsonx::Value::Int(id));
  record.Add("name", jsonx::Value::String(std::string(kLivePharmacyName)));
  record.Add("officialName", jsonx::Value::String("Apotheke am Markt e.K."));
  record.Add("street", jsonx::Value::String("Marktplatz 3"));
  record.Add("zip", jsonx::Value::String("10117"));
  record.Add("city", jsonx::Value::String("Berlin"));
  record.Add("phone", jsonx::Value::String("030 1234567"));
  record.Add("email", jsonx::Value::String("kontakt@apotheke-am-markt.test"));
  record.Add("logoUrl", jsonx::Value::String(std::string(kLogoPath)));
  return record;
}

}  // namespace

StandIns::StandIns()
    : accounts_(std::make_unique<accounts::accountstest::AccountService>()),
      platform_(std::make_unique<shoptest::Platform>(PlatformFor())),
      sync_(std::make_unique<accounts::accountstest::SyncService>()) {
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
  // The credential the account service hands out with her sign-in.
  sync_->AddCredential("KVT1.sync-" + std::string(kLiveUserID));
  // Her picture, shown beside her name on every page.
  sync_->SetPicture("KVT1.sync-" + std::string(kLiveUserID), LogoPNG());
  platform_->SetAccountPharmacy(AccountPharmacy(platform_->pharmacy_id()));
  // The platform serves the logo its records name.
  // The platform serves the logo its records name, and its storage the
  // filed documents as real PDFs.
  platform_->SetHook([logo = LogoPNG()](
                         const shoptest::Logged& request) -> std::optional<shoptest::Override> {
    if (request.method != "GET") return std::nullopt;
    if (request.path == kLogoPath) {
      return shoptest::Override{
          .status = 200, .headers = {{"Content-Type", "image/png"}}, .body = logo};
    }
    constexpr std::string_view kStorage = "/storage/";
    if (request.storage && request.path.starts_with(kStorage) && request.path.ends_with(".pdf")) {
      const std::string name = request.path.substr(
          kStorage.size(), request.path.size() - kStorage.size() - std::string_view(".pdf").size());
      return shoptest::Override{
          .status = 200, .headers = {{"Content-Type", "application/pdf"}}, .body = FiledPDF(name)};
    }
    return std::nullopt;
  });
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
      .logo_url = platform_->DashboardURL() + std::string(kLogoPath),
  }});
}

StandIns::~StandIns() = default;

std::string StandIns::RootsPEM() const {
  return accounts_->server().CAPEM() + platform_->ca_pem() + sync_->server().CAPEM();
}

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
