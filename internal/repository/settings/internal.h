#pragma once

// Pieces shared by the repository's sources.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/repository/settings/records.h"
#include "internal/store/collections.h"

namespace kalvento::repository::settings {

inline constexpr std::string_view kSettingsID = "settings";

const store::Collection& SettingsCollection();

// The raw member at the key path of the stored document: nullopt when a
// member on the way is missing or not an object, or the last one is null.
// A document that is not a JSON object is internal.error.
errs::Result<std::optional<std::string>> Lookup(std::string_view document,
                                                const std::vector<std::string_view>& keys);

// A stored staff record of the account (internal.error when it does not
// decode); unknown position names are dropped. The version is left 0.
errs::Result<domain::staff::Entry> DecodeEmployee(std::string_view id, std::string_view payload);
// The stored name of a position: "abfueller", "versand", "apotheker"; the
// empty name for any other value.
std::string_view StoredName(domain::staff::Position p);
// A stored logo (internal.error when it does not decode).
errs::Result<Logo> DecodeLogo(std::string_view payload);

}  // namespace kalvento::repository::settings
