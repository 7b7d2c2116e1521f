/*
 * Maps the setup configuration to JSON, checks it and builds the demo variant. Each JsonFields
 * table ties members to their JSON names, and Config's table nests the others. Validate collects
 * its faults per field instead of stopping at the first, and asks EffectiveDatabase for the
 * storage, so a managed database set through WithManagedStorage takes precedence over the
 * configured one. The pharmacy's identity is checked apart from this, by NewPharmacyIdentity and
 * CheckIdentity.
 */
#include "internal/services/setup/config.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/setup/helpers.h"

namespace kalvento::setup {

const jsonx::Fields<AccountLink>& AccountLink::JsonFields() {
  static const jsonx::Fields<AccountLink> fields{
      jsonx::Field<&AccountLink::base_url>("baseUrl"),
      jsonx::Field<&AccountLink::instance_id>("instanceId"),
      jsonx::Field<&AccountLink::instance_secret, ossl::SecretTextCodec>("instanceSecret"),
  };
  return fields;
}

// An empty dsn is left out when written, as in the demo configuration, which names only the
// driver.
const jsonx::Fields<Database>& Database::JsonFields() {
  static const jsonx::Fields<Database> fields{
      jsonx::Field<&Database::driver>("driver"),
      jsonx::Field<&Database::dsn>("dsn", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<Pharmacy>& Pharmacy::JsonFields() {
  static const jsonx::Fields<Pharmacy> fields{
      jsonx::Field<&Pharmacy::street>("street"),
      jsonx::Field<&Pharmacy::postal_code>("postalCode"),
      jsonx::Field<&Pharmacy::city>("city"),
      jsonx::Field<&Pharmacy::license_number>("licenseNumber"),
      jsonx::Field<&Pharmacy::responsible_pharmacist>("responsiblePharmacist"),
  };
  return fields;
}

// The identity and the managed storage are not listed, so neither travels with the JSON; code that
// reads a configuration back has to set them again.
const jsonx::Fields<Config>& Config::JsonFields() {
  static const jsonx::Fields<Config> fields{
      jsonx::Field<&Config::demo>("demo", jsonx::kOmitEmpty),
      jsonx::Field<&Config::language>("language"),
      jsonx::Field<&Config::account>("account"),
      jsonx::Field<&Config::database>("database"),
      jsonx::Field<&Config::pharmacy>("pharmacy"),
      jsonx::Field<&Config::partner>("partner", jsonx::kOmitEmpty),
      jsonx::Field<&Config::devices>("devices", jsonx::kOmitEmpty),
      jsonx::Field<&Config::completed_at, jsonx::InstantSeconds>("completedAt"),
  };
  return fields;
}

// Builds an identity from text. The name is kept trimmed, so " Apotheke " becomes "Apotheke", and
// one of blanks only is refused.
errs::Result<PharmacyIdentity> NewPharmacyIdentity(std::string_view tenant_text,
                                                   std::string_view name) {
  auto tenant = tenant::Parse(tenant_text);
  if (!tenant) {
    return errs::Fail(
        errs::Errorf("setup: the bound pharmacy's tenant is invalid: %w", tenant.error()));
  }
  const std::string_view trimmed = textfold::TrimSpace(name);
  if (trimmed.empty()) return errs::Fail(errs::New("setup: the bound pharmacy has no name"));
  return PharmacyIdentity{*tenant, std::string(trimmed)};
}

// Checks an identity that already exists, without changing it: a name with blanks around it passes
// and keeps them. Unlike the function above, it tests for the platform scope explicitly.
errs::Result<void> CheckIdentity(const PharmacyIdentity& identity) {
  auto valid = identity.tenant.Validate();
  if (!valid || identity.tenant.IsPlatform()) {
    // The platform scope can be a valid tenant, in which case there is no error to wrap and one is
    // made here.
    const errs::Error cause =
        valid ? errs::New("the platform scope is no pharmacy") : valid.error();
    return errs::Fail(errs::Errorf("setup: the bound pharmacy's tenant is invalid: %w", cause));
  }
  if (textfold::TrimSpace(identity.name).empty()) {
    return errs::Fail(errs::New("setup: the bound pharmacy has no name"));
  }
  return {};
}

// Works on a copy and leaves this configuration as it is. The public database member is set as
// well, so that reading it directly agrees with EffectiveDatabase.
Config Config::WithManagedStorage(const setup::Database& managed) const {
  Config c = *this;
  c.managed_storage_ = managed;
  c.database = managed;
  return c;
}

const Database& Config::EffectiveDatabase() const {
  return managed_storage_ ? *managed_storage_ : database;
}

namespace {

void AddRequired(apperr::ValidationError& faults, std::string_view value, std::string_view field) {
  if (value.empty()) faults.Add(internal::FieldCode(field), "validation.required");
}

// Reports at most one fault: the driver's, or the missing dsn once the driver is right.
void AddStorageFaults(const Config& config, apperr::ValidationError& faults) {
  const auto& managed = config.ManagedStorage();
  // Managed postgres needs no dsn. Any other managed driver goes on and is reported under
  // database.driver, so the dsn check is reached only without managed storage.
  if (managed && managed->driver == "postgres") return;
  const Database& db = config.EffectiveDatabase();
  if (db.driver != "postgres") {
    faults.Add(internal::FieldCode("database.driver"), db.driver.empty()
                                                           ? apperr::Code("validation.required")
                                                           : apperr::Code("validation.malformed"));
  } else {
    AddRequired(faults, db.dsn, "database.dsn");
  }
}

}  // namespace

errs::Result<void> Config::Validate() const {
  apperr::ValidationError faults;
  // An empty language is reported as required, any other unknown one, such as "fr", as malformed.
  if (language != "de" && language != "en") {
    faults.Add(internal::FieldCode("language"), language.empty()
                                                    ? apperr::Code("validation.required")
                                                    : apperr::Code("validation.malformed"));
  }
  // A demo needs no account, pharmacy or dsn, which is why DemoConfig may leave the secret and the
  // dsn empty. Its language is still checked.
  if (!demo) {
    AddRequired(faults, account.base_url, "account.baseUrl");
    AddRequired(faults, account.instance_id, "account.instanceId");
    AddRequired(faults, account.instance_secret.view(), "account.instanceSecret");
    AddStorageFaults(*this, faults);
    AddRequired(faults, pharmacy.street, "pharmacy.street");
    AddRequired(faults, pharmacy.postal_code, "pharmacy.postalCode");
    AddRequired(faults, pharmacy.city, "pharmacy.city");
    AddRequired(faults, pharmacy.license_number, "pharmacy.licenseNumber");
    AddRequired(faults, pharmacy.responsible_pharmacist, "pharmacy.responsiblePharmacist");
    AddPartnerFaults(partner, faults);
    AddDeviceFaults(devices, faults);
  } else if (managed_storage_) {
    // Managed storage is checked even for a demo; here only its driver can be at fault.
    AddStorageFaults(*this, faults);
  }
  return internal::Collected(faults);
}

std::string DemoAccountBaseURL() { return std::string(networksetup::kDemoAccountOrigin) + "/"; }

// The result has no managed storage, so Validate checks nothing but its language until
// WithManagedStorage is applied.
Config DemoConfig() {
  Config c;
  c.identity = PharmacyIdentity{tenant::Demo(), std::string(kDemoPharmacyName)};
  c.demo = true;
  c.account = AccountLink{DemoAccountBaseURL(), std::string(kDemoInstanceID), {}};
  c.database = Database{"postgres", ""};
  c.pharmacy = Pharmacy{"Demostraße 1", "00000", "Demostadt", "DEMO-0000", "Demo Apothekerin"};
  c.devices.printer = "Kalvento Simulator";
  c.devices.scale = "Kalvento Waagensimulator";
  c.devices.card_reader = "Kalvento Kartensimulator";
  return c;
}

}  // namespace kalvento::setup
