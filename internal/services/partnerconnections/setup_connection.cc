/*
 * Turns the settings of one pharmacy into a shop configuration and dashboard credentials, and
 * judges which start-up settings may replace them. Shop and TelemedicineCredentials both go
 * through Load, which first checks the requested scope against the installation's identity and
 * only then reads the document. The staging scope branches off to StagedSettings, which builds its
 * document from management state instead. Both paths end in MergeAndWipe and Handed, so the JSON
 * text is wiped once decoded. The override checks at the end use only the values passed to them.
 */
#include "internal/services/partnerconnections/setup_connection.h"

#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/setup/repository.h"

namespace kalvento::services::partnerconnections {

namespace installation = app::installation;
namespace shop = integrations::shop;
namespace telemedicine = integrations::telemedicine;

namespace {

constexpr std::string_view kSourcePartnerAPI = "partner-api";
constexpr std::string_view kSourceDemo = "demo";

// Load and BoundPharmacy share this error for a record that was found but carries a zero or
// platform tenant. A record that was not found is a different case and never ends here.
errs::Error NamesNoPharmacy() {
  return apperr::New("internal.unavailable")
      .Wrap(errs::New("app: the setup record names no pharmacy"));
}

class ReadRepositoryReader final : public ServerManagementReader {
 public:
  explicit ReadRepositoryReader(std::shared_ptr<const servermanagement::ReadRepository> repository)
      : repository_(std::move(repository)) {}

  errs::Result<servermanagement::LoadedInstallation> LoadData(const ctx::Context& c) override {
    return servermanagement::LoadData(c, repository_.get());
  }
  errs::Result<servermanagement::Configuration> Load(const ctx::Context& c) override {
    // The repository is dereferenced here, so a null one has to become an error first; LoadData
    // hands the pointer on instead.
    if (repository_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    return repository_->Load(c);
  }

 private:
  const std::shared_ptr<const servermanagement::ReadRepository> repository_;
};

// Merges the document over the defaults and wipes it, whatever the outcome.
errs::Result<domain::settings::Settings> MergeAndWipe(std::string& document) {
  // The result waits in a local because the wipe must come after the merge has read the text, yet
  // before a value or an error leaves.
  auto merged = domain::settings::Merge(document);
  ossl::Wipe(document);
  return merged;
}

// Text of spaces alone counts as not given, so a padded empty setting cannot pass for an override.
bool Blank(std::string_view text) { return textfold::TrimSpace(text).empty(); }

// The settings as the connection hands them out; what a move leaves of the
// key in the decoded ones is wiped.
SetupSettings Handed(domain::settings::Settings& decoded, bool demo) {
  // The move has to come before the wipe; the other way round the caller would receive a wiped
  // key.
  SetupSettings out{.settings = std::move(decoded), .demo = demo};
  ossl::Wipe(decoded.vododedi.partner_api_key);
  return out;
}

}  // namespace

// Declaring this destructor leaves the struct without an implicit move constructor, so moving a
// SetupSettings copies it, and each copy wipes its own key when it dies.
SetupSettings::~SetupSettings() { ossl::Wipe(settings.vododedi.partner_api_key); }

shop::Config ShopConfigOf(const domain::settings::Vododedi& v) {
  shop::Config config{
      .sync_disabled = !v.sync_enabled,
      .base_url = v.api_base,
      .api_key = ossl::SecretBytes(v.partner_api_key),
      .order_history = shop::OrderHistoryWindow(v.order_window_days),
      .catalog_path = v.catalog_path,
  };
  // The source is compared exactly, without the trimming that start-up modes get. A source such as
  // "other" matches neither line and leaves forced at its default.
  if (v.source == kSourcePartnerAPI) config.forced = shop::Mode::kPartnerAPI;
  if (v.source == kSourceDemo) config.forced = shop::Mode::kSimulated;
  return config;
}

std::shared_ptr<ServerManagementReader> ServerManagementOf(
    std::shared_ptr<const servermanagement::ReadRepository> repository) {
  return std::make_shared<ReadRepositoryReader>(std::move(repository));
}

errs::Result<SetupSettings> SetupConnection::Load(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) const {
  if (parts_.identity == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  if (auto valid = pharmacy.Validate(); !valid) {
    return errs::Fail(apperr::New("tenant.unknown").Wrap(valid.error()));
  }
  if (pharmacy.IsPlatform()) {
    return errs::Fail(
        apperr::New("tenant.unknown").Wrap(errs::New("app: the platform scope has no settings")));
  }
  // Must stay ahead of the identity lookup: staging is served while no pharmacy is bound, and the
  // checks below accept only the pharmacy the identity names.
  if (pharmacy.IsVododediStaging()) return StagedSettings(c);
  KV_ASSIGN_OR_RETURN(const installation::FoundIdentity found, parts_.identity->Load(c));
  if (!found.found) return errs::Fail(apperr::New("setup.incomplete"));
  const tenant::ID& bound = found.identity.tenant;
  // Tells a broken record from a foreign request. Without this check a zero or platform tenant
  // would be reported as a mismatch with the requesting pharmacy.
  if (bound.IsZero() || bound.IsPlatform()) return errs::Fail(NamesNoPharmacy());
  if (bound != pharmacy) {
    return errs::Fail(apperr::New("internal.unavailable")
                          .Wrap(errs::New("app: the setup connection does not belong to the "
                                          "requesting pharmacy")));
  }
  // Checked after the identity, so a missing source is reported only for the bound pharmacy; any
  // other one has already been refused.
  if (parts_.settings == nullptr) {
    return errs::Fail(
        apperr::New("internal.unavailable")
            .Wrap(errs::New("app: the setup connection has no tenant settings source")));
  }
  KV_ASSIGN_OR_RETURN(const repository::settings::Document stored,
                      parts_.settings->Load(c, pharmacy));
  // This string and the settings below stay non-const because MergeAndWipe overwrites the one and
  // Handed moves out of and wipes the other.
  std::string document = stored.JSON();
  KV_ASSIGN_OR_RETURN(domain::settings::Settings settings, MergeAndWipe(document));
  return Handed(settings, found.identity.demo);
}

errs::Result<std::optional<tenant::ID>> SetupConnection::BoundPharmacy(
    const ctx::Context& c) const {
  // No identity source and no record both give an empty optional here, while Load treats them as
  // errors.
  if (parts_.identity == nullptr) return std::nullopt;
  KV_ASSIGN_OR_RETURN(const installation::FoundIdentity found, parts_.identity->Load(c));
  if (!found.found) return std::nullopt;
  const tenant::ID& bound = found.identity.tenant;
  if (bound.IsZero() || bound.IsPlatform()) return errs::Fail(NamesNoPharmacy());
  return bound;
}

errs::Result<shop::Config> SetupConnection::Shop(const ctx::Context& c,
                                                 const tenant::ID& pharmacy) const {
  KV_ASSIGN_OR_RETURN(const SetupSettings loaded, Load(c, pharmacy));
  // Returning before the settings are looked at keeps the stored key and address out of the
  // result. It also means a native installation in demonstration skips the source check below.
  if (loaded.demo) return shop::Config{.forced = shop::Mode::kSimulated};
  const domain::settings::Vododedi& v = loaded.settings.vododedi;
  if (Native() && v.source != kSourcePartnerAPI) {
    return errs::Fail(apperr::New("internal.unavailable")
                          .Wrap(errs::New("app: a server installation connects only through the "
                                          "partner API")));
  }
  return ShopConfigOf(v);
}

errs::Result<telemedicine::Credentials> SetupConnection::TelemedicineCredentials(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(const SetupSettings loaded, Load(c, pharmacy));
  if (loaded.demo) return telemedicine::Credentials{};
  const domain::settings::Interim& interim = loaded.settings.interim;
  return telemedicine::Credentials{.host = interim.url,
                                   .email = interim.email,
                                   .password = telemedicine::Password(interim.password.view())};
}

errs::Result<bool> SetupConnection::Demo(const ctx::Context& c) const {
  // Load takes its demo flag from the identity, whereas this method asks the management state or
  // the set-up record and needs no pharmacy. Without a set-up record the answer is false, not an
  // error.
  if (Native()) {
    if (parts_.management == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    KV_ASSIGN_OR_RETURN(const servermanagement::LoadedInstallation data,
                        parts_.management->LoadData(c));
    return data.installation.demo;
  }
  if (parts_.repo == nullptr) return false;
  return parts_.repo->Demo(c);
}

errs::Result<SetupSettings> SetupConnection::StagedSettings(const ctx::Context& c) const {
  // Load is not the only way in, as this method is public, so it makes its own check that the
  // installation is native.
  if (!Native() || parts_.management == nullptr) {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  KV_ASSIGN_OR_RETURN(const servermanagement::LoadedInstallation data,
                      parts_.management->LoadData(c));
  // Both must hold: nothing bound yet, and the staging scope as the tenant. This is settled before
  // the management configuration with the partner data is loaded.
  if (data.bound || !data.installation.tenant.IsVododediStaging()) {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  KV_ASSIGN_OR_RETURN(const servermanagement::Configuration management, parts_.management->Load(c));
  // The payload takes the same route through MergeAndWipe as a stored document, so the defaults
  // apply alike. Shop still demands the "partner-api" source of the result, since the installation
  // is native.
  KV_ASSIGN_OR_RETURN(std::string document,
                      setup::InitialSettingsPayload(management.discovered.name, setup::Pharmacy{},
                                                    management.discovered, management.partner,
                                                    /*demo=*/false));
  KV_ASSIGN_OR_RETURN(domain::settings::Settings settings, MergeAndWipe(document));
  return Handed(settings, /*demo=*/false);
}

bool SetupOwnsShop(const config::ShopConfig& shop) {
  // Switching the shop off counts as a given setting, so a disabled shop is not owned by the
  // set-up record even when all the rest is blank.
  return !shop.disabled && Blank(shop.mode) && Blank(shop.base_url) && Blank(shop.api_key_file) &&
         Blank(shop.catalog_path);
}

bool SetupOwnsTelemedicine(const config::TelemedicineConfig& telemedicine) {
  return Blank(telemedicine.provider) && Blank(telemedicine.host) && Blank(telemedicine.email) &&
         Blank(telemedicine.password_file);
}

errs::Result<void> ValidateSetupShopOverride(const tenant::ID& pharmacy,
                                             const config::ShopConfig& shop) {
  if (SetupOwnsShop(shop)) return {};
  const std::string_view mode = textfold::TrimSpace(shop.mode);
  // Tested before the disabled flag and the other fields, so "simulated" passes with the shop
  // switched off or with a stray base URL.
  if (mode == "simulated") return {};
  // A blank mode stands for the partner API here. The catalogue path is not required, but given
  // alone it falls through to the error, because it already ended the set-up's ownership above.
  if (!shop.disabled && (mode.empty() || mode == kSourcePartnerAPI) && !Blank(shop.base_url) &&
      !Blank(shop.api_key_file) && !pharmacy.IsZero()) {
    return {};
  }
  return errs::Fail(
      errs::New("app: partial shop startup override; use the verified setup connection, explicit "
                "simulated mode, or base URL, key file and pharmacy together"));
}

errs::Result<void> ValidateSetupTelemedicineOverride(
    const tenant::ID& pharmacy, const config::TelemedicineConfig& telemedicine) {
  if (SetupOwnsTelemedicine(telemedicine)) return {};
  const std::string_view provider = textfold::TrimSpace(telemedicine.provider);
  if (provider == "simulator" || provider == "off") return {};
  // Unlike the shop's mode, the provider has to be named: host, email, password file and pharmacy
  // with a blank provider are refused.
  if (provider == "vododedi-interim" && !Blank(telemedicine.host) && !Blank(telemedicine.email) &&
      !Blank(telemedicine.password_file) && !pharmacy.IsZero()) {
    return {};
  }
  return errs::Fail(errs::New(
      "app: partial telemedicine startup override; use the verified setup connection, explicit "
      "simulator, or provider, host, email, password file and pharmacy together"));
}

}  // namespace kalvento::services::partnerconnections
