#pragma once

// What the set-up, partner and pharmacy tests share: the management service
// over the store as the application layers it, a partner platform probe the
// test steers, a clock the test moves, faults read with their fields, and
// the records of a completed set-up, unbound or bound to a pharmacy.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/network/networkpairing/pool_test_support.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/partner_settings.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/setup/repository.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::servermanagement::management_fixtures {

inline constexpr std::string_view kAdminPassword = "Kräutergarten am Markt";
inline const clock::Instant kStart =
    clock::Instant{std::chrono::seconds(1772366400)} + std::chrono::milliseconds(750);

inline setup::Partner PartnerValues(std::string_view key = "key-1",
                                    std::string_view host = "https://dash.example",
                                    std::string_view email = "a@example.org",
                                    std::string_view password = "pw-1") {
  return setup::Partner{.api_key = std::string(key),
                        .interim = {.host = std::string(host),
                                    .email = std::string(email),
                                    .password = ossl::SecretBytes(password)}};
}

// The code of the fault, then each field fault as field:code.
template <class T>
std::string FaultOf(const errs::Result<T>& r) {
  if (r) return "ok";
  auto fault = apperr::From(r.error());
  if (!fault) return "<" + r.error().Message() + ">";
  std::string out(fault->code().String());
  if (fault->params()) {
    if (const auto* fields = fault->params()->Find("fields")) {
      for (const apperr::FieldError& f : std::get<apperr::Fields>(*fields)) {
        out += " " + f.field.String() + ":" + std::string(f.code.String());
      }
    }
  }
  return out;
}

class ManagementTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const clock::NowFunc now = [this] { return now_; };
    verification_ = std::make_shared<setup::PartnerVerification>(
        [this](const ctx::Context&,
               const setup::Partner& partner) -> errs::Result<setup::DiscoveredPharmacy> {
          ++probes_;
          probed_ = partner;
          if (refuse_probe_) return errs::Fail(apperr::New("auth.invalid_credentials"));
          return found_;
        },
        now);
    auto made = New(
        *st_, [](std::size_t n) { return ossl::RandomBytes(n); }, now, verification_,
        [](const ctx::Context&) { return errs::Result<std::optional<tenant::ID>>(std::nullopt); });
    ASSERT_TRUE(made) << made.error().Message();
    service_ = std::move(*made);
    gate_ = std::make_shared<DataGate>();
    service_->SetDataGate(gate_);
  }

  static store::Collection Settings() { return *store::ParseCollection(kSettingsCollection); }
  static store::Collection Logos() { return *store::ParseCollection(kLogoCollection); }

  // The stored payload, or "<missing>".
  std::string Stored(const tenant::ID& scope, const store::Collection& collection,
                     std::string_view id) {
    auto got = st_->Documents().Get(ctx_, scope, collection, id);
    if (!got)
      return errs::Is(got.error(), store::kErrNotFound) ? "<missing>" : got.error().Message();
    return got->payload;
  }
  std::string Management() { return Stored(tenant::Platform(), Settings(), kManagementID); }

  // A partner installation, set up through the service.
  void CompleteUnbound() {
    ASSERT_TRUE(service_->CheckPartner(ctx_, PartnerValues()));
    auto done = service_->CompleteSetup(ctx_, "de", PartnerValues(), kAdminPassword, false, "");
    ASSERT_TRUE(done) << done.error().Message();
  }

  // The records a first binding to "nord" leaves: the bound pool with its
  // redeemed candidate, the binding, and the pharmacy's settings document
  // with the partner credentials of the management record.
  void Bind() {
    PutRaw(tenant::Platform(), Settings(), kPairingCandidatesID,
           jsonx::Encode(networkpairing::pool_fixtures::BoundPool("nord"),
                         {.strings = jsonx::StringMode::kEscapeHTML})
               .value());
    PutRaw(tenant::Platform(), Settings(), kBindingID,
           R"({"Schema":1,"Tenant":"nord","Name":"Apotheke Nord",)"
           R"("AccountOrigin":"https://accounts.example","Language":"de"})");
    auto document = setup::InitialSettingsPayload("Apotheke Nord", setup::Pharmacy{.city = "Kiel"},
                                                  found_, PartnerValues(), false);
    ASSERT_TRUE(document) << document.error().Message();
    PutRaw(Nord(), Settings(), "settings", *document);
  }

  static tenant::ID Nord() { return *tenant::Parse("nord"); }
  static tenant::ID Staging() { return *tenant::ParseScope(kStagingScope); }

  clock::Instant now_ = kStart;
  setup::DiscoveredPharmacy found_{.name = "Apotheke Nord",
                                   .street = "Hafenstraße 1",
                                   .postal_code = "24103",
                                   .city = "Kiel",
                                   .logo_url = "https://dash.example/logo.png",
                                   .logo_preview_data_url = "data:image/png;base64,AAAA"};
  bool refuse_probe_ = false;
  int probes_ = 0;
  setup::Partner probed_{};
  std::shared_ptr<setup::PartnerVerification> verification_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<DataGate> gate_;
};

}  // namespace kalvento::servermanagement::management_fixtures
