#pragma once

// What the tests of the partner connections share: a store with the
// first-run set-up record and the pharmacies' settings, the parts of a
// set-up connection over it, and a server installation whose binding and
// management state the test scripts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"
#include "internal/platform/ossl/secret.h"
#include "internal/repository/settings/document.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/partnerconnections/setup_connection.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::services::partnerconnections::testing {

using apperr::testing::CodeOf;

// A server's binding as the test sets it.
class ScriptedBinding final : public app::installation::BoundReader {
 public:
  errs::Result<app::installation::BoundInstallation> LoadBound(const ctx::Context&) override {
    return next;
  }
  errs::Result<app::installation::BoundInstallation> next = app::installation::BoundInstallation{};
};

// A server's management state as the test sets it.
class ScriptedManagement final : public ServerManagementReader {
 public:
  errs::Result<servermanagement::LoadedInstallation> LoadData(const ctx::Context&) override {
    return data;
  }
  errs::Result<servermanagement::Configuration> Load(const ctx::Context&) override {
    return configuration;
  }
  errs::Result<servermanagement::LoadedInstallation> data = servermanagement::LoadedInstallation{};
  servermanagement::Configuration configuration{};
};

inline app::installation::BoundInstallation BoundTo(const tenant::ID& pharmacy) {
  app::installation::BoundInstallation bound;
  bound.tenant = pharmacy;
  bound.name = "Apotheke";
  bound.language = "de";
  bound.bound = true;
  return bound;
}
inline app::installation::BoundInstallation Unbound() { return {}; }

class SetupStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  const tenant::ID kNord = tenant::MustParse("nord");

  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setup_ = std::make_shared<const setup::Repository>(*st_);
    settings_ = std::make_shared<repository::settings::Repository>(*st_);
  }

  // Completes the set-up of the pharmacy "nord" (its first settings
  // document included).
  void CompleteSetup(bool demo) {
    setup::Config c;
    c.identity = {kNord, "Apotheke Nord"};
    c.language = "de";
    c.account = {"https://accounts.example/", "inst-1", ossl::SecretBytes("c2VjcmV0")};
    c.database = {"postgres", "postgres://db/kalvento"};
    c.pharmacy = {"Hauptstr. 1", "12345", "Berlin", "L-1", "Dr. Anna"};
    c.partner = {"setup-key", {"https://dash.example", "a@example.org", ossl::SecretBytes("pw")}};
    c.demo = demo;
    auto done = setup_->Complete(ctx_, std::move(c));
    ASSERT_TRUE(done) << done.error().Message();
  }

  // Replaces the pharmacy's settings document with the JSON.
  void SaveSettings(const tenant::ID& pharmacy, std::string_view json) {
    auto current = settings_->Load(ctx_, pharmacy);
    std::int64_t version = 0;
    if (current) version = current->Version();
    auto document = repository::settings::NewDocumentAt(json, version);
    ASSERT_TRUE(document) << document.error().Message();
    auto saved = settings_->Save(ctx_, pharmacy, *document);
    ASSERT_TRUE(saved) << saved.error().Message();
  }

  // A connection over the set-up record of a pharmacy installation.
  SetupConnectionParts Parts() const {
    return {
        .repo = setup_,
        .identity = std::make_shared<app::installation::InstallationIdentitySource>(setup_.get()),
        .settings = settings_};
  }

  struct Native {
    SetupConnectionParts parts;
    std::shared_ptr<ScriptedBinding> binding;
    std::shared_ptr<ScriptedManagement> management;
  };
  // A connection of a server installation bound as given.
  Native NativeParts(const app::installation::BoundInstallation& bound) const {
    auto binding = std::make_shared<ScriptedBinding>();
    binding->next = bound;
    auto management = std::make_shared<ScriptedManagement>();
    management->data = servermanagement::LoadedInstallation{
        .installation = {.tenant = bound.tenant, .name = bound.name, .demo = bound.demo},
        .bound = bound.bound};
    return {.parts = {.identity = std::make_shared<app::installation::InstallationIdentitySource>(
                          std::shared_ptr<app::installation::BoundReader>(binding)),
                      .settings = settings_,
                      .management = management},
            .binding = binding,
            .management = management};
  }

  std::shared_ptr<const setup::Repository> setup_;
  std::shared_ptr<repository::settings::Repository> settings_;
};

}  // namespace kalvento::services::partnerconnections::testing
