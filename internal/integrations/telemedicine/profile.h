#pragma once

// The pharmacy's master data as its dashboard account names it, with the
// gaps filled from the free-text footer the pharmacy keeps on the
// platform.

#include <string>
#include <string_view>

#include "internal/integrations/telemedicine/row_mapping.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::integrations::telemedicine {

struct PharmacyProfile {
  std::string name{};
  std::string official_name{};
  std::string street{};
  std::string zip{};
  std::string city{};
  std::string phone{};
  std::string email{};
  std::string logo_url{};
  friend bool operator==(const PharmacyProfile&, const PharmacyProfile&) = default;
};

// The dashboard's pharmacy record of the account answer and the start
// page. The logo and footer are kept as given, so that a shape the profile
// does not use never stops the pharmacy from being identified.
struct PharmacyRecord {
  FlexString id{};
  FlexString name{};
  FlexString official_name{};
  FlexString street{};
  FlexString zip{};
  FlexString city{};
  FlexString phone{};
  FlexString email{};
  jsonx::Value logo{};
  FlexString logo_url{};
  jsonx::Value footer{};
  static const jsonx::Fields<PharmacyRecord>& JsonFields();
};

// What the footer names.
struct FooterFields {
  std::string street{};
  std::string zip{};
  std::string city{};
  std::string phone{};
  std::string email{};
  friend bool operator==(const FooterFields&, const FooterFields&) = default;
};

// The profile of the record; origin ("https://" + host) roots a logo path.
PharmacyProfile ProfileOf(std::string_view origin, const PharmacyRecord& record);
// A name, street or city that is not blank.
bool IdentifiedProfile(const PharmacyProfile& profile);
// The footer's columns joined with line feeds, read for telephone, e-mail
// and the address block under the bold heading "Adresse".
FooterFields ParsePharmacyFooter(std::string_view text);

}  // namespace kalvento::integrations::telemedicine
