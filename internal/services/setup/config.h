#pragma once

// The first-run configuration of an installation: language, the link to the
// account service, the database, the pharmacy's master data, the partner
// credentials, the devices and the pharmacy the installation serves, or the
// fixed demonstration configuration.

#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/setup/devices.h"
#include "internal/services/setup/partner.h"

namespace kalvento::setup {

// The installation's link to the account service; all three members are
// always written.
struct AccountLink {
  std::string base_url{};
  std::string instance_id{};
  ossl::SecretBytes instance_secret{};

  static const jsonx::Fields<AccountLink>& JsonFields();
  friend bool operator==(const AccountLink&, const AccountLink&) = default;
};

struct Database {
  std::string driver{};
  std::string dsn{};  // left out of JSON when empty

  static const jsonx::Fields<Database>& JsonFields();
  friend bool operator==(const Database&, const Database&) = default;
};

// The pharmacy's master data asked for at set-up; all five members are
// always written.
struct Pharmacy {
  std::string street{};
  std::string postal_code{};
  std::string city{};
  std::string license_number{};
  std::string responsible_pharmacist{};

  static const jsonx::Fields<Pharmacy>& JsonFields();
  friend bool operator==(const Pharmacy&, const Pharmacy&) = default;
};

// The pharmacy an installation is set up for.
struct PharmacyIdentity {
  tenant::ID tenant{};
  std::string name{};

  friend bool operator==(const PharmacyIdentity&, const PharmacyIdentity&) = default;
};

// The tenant text parsed as a pharmacy (reserved names refused) and the
// name trimmed; either failure is a plain "setup: ..." error.
errs::Result<PharmacyIdentity> NewPharmacyIdentity(std::string_view tenant_text,
                                                   std::string_view name);

// The check before completion: a valid tenant other than the platform scope
// (the demonstration tenant passes) and a name that is not blank.
errs::Result<void> CheckIdentity(const PharmacyIdentity& identity);

struct Config {
  // Set by the caller of Complete; rebuilt by Load. Not serialised.
  PharmacyIdentity identity{};
  // Feeds only the first settings document; never stored.
  DiscoveredPharmacy discovered{};
  bool demo = false;  // left out of JSON when false
  // "de" or "en".
  std::string language{};
  AccountLink account{};
  setup::Database database{};
  setup::Pharmacy pharmacy{};
  setup::Partner partner{};
  setup::Devices devices{};
  // UTC, whole seconds.
  clock::Instant completed_at{};

  // A copy whose managed storage and database are both the given one.
  Config WithManagedStorage(const setup::Database& managed) const;
  // The database the installation provides itself, if any.
  const std::optional<setup::Database>& ManagedStorage() const { return managed_storage_; }
  // The managed storage when set, else the database.
  const setup::Database& EffectiveDatabase() const;

  // validation.failed with the field faults in their fixed order.
  errs::Result<void> Validate() const;

  static const jsonx::Fields<Config>& JsonFields();
  friend bool operator==(const Config&, const Config&) = default;

 private:
  std::optional<setup::Database> managed_storage_{};
};

inline constexpr std::string_view kDemoPharmacyName = "Demo-Apotheke";
inline constexpr std::string_view kDemoInstanceID = "demo";
// The demonstration account: an address under a domain that never resolves.
inline constexpr std::string_view kDemoEmail = "demo@demo.kalvento.invalid";

// The account base URL of a demonstration: the demonstration origin
// followed by "/".
std::string DemoAccountBaseURL();

// The fixed demonstration configuration, language empty.
Config DemoConfig();

}  // namespace kalvento::setup
