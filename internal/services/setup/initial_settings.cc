/*
 * Builds the JSON text of a pharmacy's first settings document from what set-up collected. The
 * defaults come first, the entered and discovered pharmacy data go over them, and the source of
 * the data is chosen by the demo flag. Repository::Complete asks for this text before it opens its
 * transaction, so a failure here leaves the store untouched.
 */
#include "internal/domain/settings/settings.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/setup/helpers.h"
#include "internal/services/setup/repository.h"

namespace kalvento::setup {

namespace {

// The partner API lives under the dashboard's host: the host without
// surrounding blanks and trailing slashes, then "/api/v1".
std::string PartnerAPIBase(std::string_view host) {
  std::string_view base = textfold::TrimSpace(host);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/api/v1";
}

}  // namespace

errs::Result<std::string> InitialSettingsPayload(std::string_view pharmacy_name,
                                                 const Pharmacy& pharmacy,
                                                 const DiscoveredPharmacy& discovered,
                                                 const Partner& partner, bool demo) {
  domain::settings::Settings s = domain::settings::Defaults();
  s.pharmacy.name = std::string(pharmacy_name);
  s.pharmacy.street = pharmacy.street;
  s.pharmacy.zip = pharmacy.postal_code;
  s.pharmacy.city = pharmacy.city;
  s.pharmacy.license_number = pharmacy.license_number;
  // The discovered texts come from the platform's answer and are trimmed here; the entered members
  // above are taken over as they are.
  s.pharmacy.official_name = internal::Trimmed(discovered.official_name);
  s.pharmacy.phone = internal::Trimmed(discovered.phone);
  s.pharmacy.email = internal::Trimmed(discovered.email);
  s.pharmacy.logo_url = internal::Trimmed(discovered.logo_url);
  s.cannabis.responsible_pharmacist = pharmacy.responsible_pharmacist;
  // A demo leaves the partner key, address and sign-in at their defaults, even if the caller
  // passed a filled partner.
  if (demo) {
    s.vododedi.source = "demo";
  } else {
    s.vododedi.source = "partner-api";
    s.vododedi.api_base = PartnerAPIBase(partner.interim.host);
    s.vododedi.partner_api_key = partner.api_key;
    // The host is kept here as entered; the trimming applies to api_base alone.
    s.interim.url = partner.interim.host;
    s.interim.email = partner.interim.email;
    s.interim.password = partner.interim.password;
  }
  auto text = domain::settings::Encode(s);
  if (!text) return errs::Fail(apperr::Internal(text.error()));
  return *std::move(text);
}

}  // namespace kalvento::setup
