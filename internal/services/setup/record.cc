/*
 * Converts between the configuration in memory and the record kept in the store. A write goes
 * through ToStored and EncodeRecord, a read through DecodeRecord and FromStored. The identity
 * takes a detour: it is stored as plain id and name texts and rebuilt on reading, where it can be
 * refused.
 */
#include "internal/services/setup/record.h"

#include "internal/platform/jsonx/instant.h"

namespace kalvento::setup {

const jsonx::Fields<StoredPharmacyIdentity>& StoredPharmacyIdentity::JsonFields() {
  static const jsonx::Fields<StoredPharmacyIdentity> fields{
      jsonx::Field<&StoredPharmacyIdentity::id>("id"),
      jsonx::Field<&StoredPharmacyIdentity::name>("name"),
  };
  return fields;
}

// The members of Config's own table, in its order, then the bound pharmacy.
const jsonx::Fields<StoredConfig>& StoredConfig::JsonFields() {
  using T = StoredConfig;
  // completedAt goes through the InstantSeconds codec; Repository::Complete floors the time to
  // whole seconds before it gets here.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::demo>("demo", jsonx::kOmitEmpty),
      jsonx::Field<&T::language>("language"),
      jsonx::Field<&T::account>("account"),
      jsonx::Field<&T::database>("database"),
      jsonx::Field<&T::pharmacy>("pharmacy"),
      jsonx::Field<&T::partner>("partner", jsonx::kOmitEmpty),
      jsonx::Field<&T::devices>("devices", jsonx::kOmitEmpty),
      jsonx::Field<&T::completed_at, jsonx::InstantSeconds>("completedAt"),
      jsonx::Field<&T::bound_pharmacy>("boundPharmacy"),
  };
  return fields;
}

// Copies member by member, so a new member must be added here, in FromStored and in the table. The
// configuration's discovered data is not carried over; after a read it is at its default.
StoredConfig ToStored(const Config& config) {
  StoredConfig s;
  s.demo = config.demo;
  s.language = config.language;
  s.account = config.account;
  s.database = config.database;
  s.pharmacy = config.pharmacy;
  s.partner = config.partner;
  s.devices = config.devices;
  s.completed_at = config.completed_at;
  s.bound_pharmacy = {config.identity.tenant.String(), config.identity.name};
  return s;
}

errs::Result<Config> FromStored(const StoredConfig& stored) {
  Config c;
  c.demo = stored.demo;
  c.language = stored.language;
  c.account = stored.account;
  c.database = stored.database;
  c.pharmacy = stored.pharmacy;
  c.partner = stored.partner;
  c.devices = stored.devices;
  c.completed_at = stored.completed_at;
  const StoredPharmacyIdentity& bound = stored.bound_pharmacy;
  // Decided by the bound id, not by the demo flag; a different name stored beside this id is
  // ignored.
  if (bound.id == tenant::Demo().String()) {
    // The demonstration pharmacy always carries its fixed name.
    c.identity = PharmacyIdentity{tenant::Demo(), std::string(kDemoPharmacyName)};
  } else if (!bound.id.empty() || !bound.name.empty()) {
    // One filled member is enough to get here, so a name without an id goes to NewPharmacyIdentity
    // instead of passing as unbound. With both empty the identity stays at its default and no
    // fault is raised.
    KV_ASSIGN_OR_RETURN(c.identity, NewPharmacyIdentity(bound.id, bound.name));
  }
  return c;
}

errs::Result<std::string> EncodeRecord(const StoredConfig& stored) { return jsonx::Encode(stored); }

errs::Result<StoredConfig> DecodeRecord(std::string_view payload) {
  StoredConfig stored;
  KV_TRY(jsonx::Decode(payload, stored));
  return stored;
}

}  // namespace kalvento::setup
