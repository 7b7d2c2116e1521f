#pragma once

// What the pharmacy's master data may hold. They go onto labels, filling
// protocols and delivery notes, so a record that cannot stand there is
// refused at its field: a name is required; every member is one line of
// bounded length without control characters; a German postal code is five
// digits; a phone number is digits with the usual separators; an e-mail
// address has one "@" and a domain with a dot.

#include <optional>

#include "internal/domain/settings/settings.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::settings {

// The longest each member may be, in characters.
inline constexpr std::size_t kPharmacyNameMax = 120;
inline constexpr std::size_t kPharmacyOfficialNameMax = 200;
inline constexpr std::size_t kPharmacyStreetMax = 120;
inline constexpr std::size_t kPharmacyCityMax = 80;
inline constexpr std::size_t kPharmacyLicenseMax = 64;
inline constexpr std::size_t kPharmacyPhoneMax = 40;
inline constexpr std::size_t kPharmacyEmailMax = 254;
inline constexpr std::size_t kPharmacyLogoTextMax = 200;

// The field faults of an edited pharmacy block (fields "pharmacy.name",
// "pharmacy.zip" and so on), or none. The values are judged as they would
// be stored: trimmed.
std::optional<apperr::Error> PharmacyFaults(const Pharmacy& pharmacy);

}  // namespace kalvento::domain::settings
