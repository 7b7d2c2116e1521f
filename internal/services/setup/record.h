#pragma once

// The set-up record as stored: the configuration's members followed by the
// bound pharmacy. Decoded leniently (unknown members ignored), so members a
// later version adds do not stop an older reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/setup/config.h"

namespace kalvento::setup {

struct StoredPharmacyIdentity {
  std::string id{};
  std::string name{};

  static const jsonx::Fields<StoredPharmacyIdentity>& JsonFields();
  friend bool operator==(const StoredPharmacyIdentity&, const StoredPharmacyIdentity&) = default;
};

struct StoredConfig {
  bool demo = false;
  std::string language{};
  AccountLink account{};
  setup::Database database{};
  setup::Pharmacy pharmacy{};
  setup::Partner partner{};
  setup::Devices devices{};
  clock::Instant completed_at{};
  StoredPharmacyIdentity bound_pharmacy{};

  static const jsonx::Fields<StoredConfig>& JsonFields();
  friend bool operator==(const StoredConfig&, const StoredConfig&) = default;
};

// The record of a configuration, bound to its identity.
StoredConfig ToStored(const Config& config);
// The configuration of a record with its identity rebuilt from the bound
// pharmacy; an unusable bound pharmacy is a plain "setup: ..." error.
errs::Result<Config> FromStored(const StoredConfig& stored);

errs::Result<std::string> EncodeRecord(const StoredConfig& stored);
errs::Result<StoredConfig> DecodeRecord(std::string_view payload);

// A stored record with the store version it was read at.
struct VersionedRecord {
  StoredConfig config{};
  std::int64_t version = 0;
};

}  // namespace kalvento::setup
