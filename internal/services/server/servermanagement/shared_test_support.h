#pragma once

// What the tests of the shared settings, rooms and presets share: a server
// whose set-up is complete, before and after its first binding to the
// pharmacy "nord" (planted as the binding's records), and faults read as
// text.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/stations/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/network/networkpairing/pool_test_support.h"
#include "internal/services/server/serveradmin/credentials.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::servermanagement::shared_fixtures {

inline const std::string kCredential = std::string(serveradmin::kParameterHead) +
                                       std::string(22, 'A') + "$" + std::string(42, 'B') + "A";
inline constexpr std::string_view kManagement =
    R"({"version":1,"language":"de","partner":{"apiKey":"key-1","interim":{"host":"https://dash.example","email":"a@example.org","password":"pw-1"}},"discovered":{"name":"Apotheke Nord","street":"Hafenweg 1"},"completedAt":"2025-03-07T09:15:42Z"})";
inline constexpr std::string_view kBinding =
    R"({"Schema":1,"Tenant":"nord","Name":"Apotheke Nord","AccountOrigin":"https://accounts.example","Language":"de"})";

// The code of the fault, or the message of an error that holds none; for a
// validation.failed also each field fault with its parameters.
inline std::string FaultText(const errs::Error& err) {
  // The room service's faults are its own and pass through unchanged.
  if (auto v = errs::As<domain::stations::ValidationError>(err)) {
    return "stations " + std::string(v->code.String()) + " " + v->field;
  }
  if (auto r = errs::As<domain::stations::RoomError>(err)) {
    return "stations " + std::string(r->code.String()) + " " +
           std::string(domain::stations::String(r->room));
  }
  auto fault = apperr::From(err);
  if (!fault) return "<" + err.Message() + ">";
  std::string out(fault->code().String());
  if (!fault->params()) return out;
  const apperr::ParamValue* fields = fault->params()->Find("fields");
  if (fields == nullptr) return out + " with parameters";
  for (const apperr::FieldError& f : std::get<apperr::Fields>(*fields)) {
    out += " " + f.field.String() + " " + std::string(f.code.String());
    if (f.params) {
      for (const auto& [name, value] : *f.params) {
        out += " " + name + "=" + std::to_string(std::get<std::int64_t>(value));
      }
    }
  }
  return out;
}

template <class T>
std::string ResultText(const errs::Result<T>& r) {
  return r ? "ok" : FaultText(r.error());
}

// Answers fixed options and records the scopes it was asked for; before
// answering it runs the hook, which may act as another administrator.
class FakeCatalogue final : public DeliveryCatalogue {
 public:
  errs::Result<std::vector<domain::orders::DeliveryOption>> DeliveryOptions(
      const ctx::Context&, const tenant::ID& tenant) override {
    asked.push_back(tenant.String());
    if (hook) hook();
    return options;
  }
  std::vector<domain::orders::DeliveryOption> options{};
  std::vector<std::string> asked{};
  std::function<void()> hook{};
};

class SharedTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gate_ = std::make_shared<DataGate>();
    shared_ = std::make_unique<SharedSettings>(*st_, gate_);
    records_ = std::make_shared<const ReadRepository>(*st_);
    PutRaw(tenant::Platform(), Settings(), serveradmin::kCredentialID, kCredential);
    PutRaw(tenant::Platform(), Settings(), kManagementID, kManagement);
  }

  static store::Collection Settings() { return *store::ParseCollection("settings"); }
  static tenant::ID Nord() { return *tenant::Parse("nord"); }

  // The first binding's records, with the pharmacy's settings document.
  void Bind(std::string_view settings = "{}") {
    PutRaw(tenant::Platform(), Settings(), kPairingCandidatesID,
           jsonx::Encode(networkpairing::pool_fixtures::BoundPool("nord"),
                         {.strings = jsonx::StringMode::kEscapeHTML})
               .value());
    PutRaw(tenant::Platform(), Settings(), kBindingID, kBinding);
    PutRaw(Nord(), Settings(), "settings", settings);
  }

  // The stored document, or "<missing>".
  std::string Stored(const tenant::ID& scope, std::string_view id) {
    auto got = st_->Documents().Get(ctx_, scope, Settings(), id);
    if (!got) {
      EXPECT_TRUE(errs::Is(got.error(), store::kErrNotFound)) << got.error().Message();
      return "<missing>";
    }
    return got->payload;
  }

  Configuration Management() {
    auto loaded = ReadRepository(*st_).Load(ctx_);
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return loaded ? *loaded : Configuration{};
  }

  std::string Revision() {
    auto view = shared_->Read(ctx_);
    EXPECT_TRUE(view) << view.error().Message();
    return view ? view->revision : "";
  }

  std::shared_ptr<DataGate> gate_;
  std::unique_ptr<SharedSettings> shared_;
  // The management's records as the console's sources read them.
  std::shared_ptr<const ReadRepository> records_;
};

}  // namespace kalvento::servermanagement::shared_fixtures
