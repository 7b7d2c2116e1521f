/*
 * Checks the pharmacy's master data and gathers the faults it finds into one validation error, so
 * a form can show them together. PharmacyFaults trims each value it checks, passes most through a
 * shared test for encoding, control characters and length, and adds format checks for postal code,
 * phone and email. Only the name is required; the other checked members may be empty.
 */
#include "internal/domain/settings/pharmacy_rules.h"

#include <string_view>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::settings {
namespace {

bool HasControl(std::string_view text) {
  for (const char ch : text) {
    // Where char is signed, the bytes of "ä" would be negative and so below 0x20; the cast keeps
    // UTF-8 text from being taken for control characters.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool PostalCode(std::string_view zip) {
  if (zip.size() != 5) return false;
  for (const char ch : zip) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Needs at least one digit, so "+-/" alone is refused, and so is an empty text, which the caller
// must let through beforehand.
bool PhoneNumber(std::string_view phone) {
  bool digit = false;
  for (const char ch : phone) {
    if (ch >= '0' && ch <= '9') {
      digit = true;
    } else if (std::string_view(" +-/()").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return digit;
}

bool EmailAddress(std::string_view email) {
  const std::size_t at = email.find('@');
  // The npos test has to come before the second find, because at + 1 would wrap to 0.
  if (at == 0 || at == std::string_view::npos ||
      email.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view domain = email.substr(at + 1);
  const std::size_t dot = domain.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == domain.size()) return false;
  for (const char ch : email) {
    if (ch == ' ' || ch == '\t') return false;
  }
  return true;
}

}  // namespace

std::optional<apperr::Error> PharmacyFaults(const Pharmacy& pharmacy) {
  apperr::ValidationError faults;
  const auto add = [&](std::string_view field, apperr::Code code,
                       std::optional<apperr::Params> params = std::nullopt) {
    // The lookup result is dereferenced unchecked, so each field name used below must be known to
    // FieldByName.
    faults.AddWithParams(*apperr::FieldByName(field), code, std::move(params));
  };
  // A member that is too long or holds a control character; true when it
  // was refused so.
  const auto line = [&](std::string_view field, std::string_view value, std::size_t max) {
    if (!utf8::Valid(value) || HasControl(value)) {
      add(field, "validation.malformed");
      return true;
    }
    // Length is counted in code points, not bytes, which is why the encoding is checked first.
    if (utf8::RuneCount(value) > max) {
      add(field, "validation.too_long",
          apperr::MustParams({{"limit", static_cast<std::int64_t>(max)}}));
      return true;
    }
    return false;
  };
  const std::string_view name = textfold::TrimSpace(pharmacy.name);
  if (name.empty()) {
    add("pharmacy.name", "validation.required");
  } else {
    line("pharmacy.name", name, kPharmacyNameMax);
  }
  line("pharmacy.officialName", textfold::TrimSpace(pharmacy.official_name),
       kPharmacyOfficialNameMax);
  line("pharmacy.street", textfold::TrimSpace(pharmacy.street), kPharmacyStreetMax);
  const std::string_view zip = textfold::TrimSpace(pharmacy.zip);
  if (!zip.empty() && !PostalCode(zip)) add("pharmacy.zip", "validation.malformed");
  line("pharmacy.city", textfold::TrimSpace(pharmacy.city), kPharmacyCityMax);
  line("pharmacy.licenseNumber", textfold::TrimSpace(pharmacy.license_number), kPharmacyLicenseMax);
  const std::string_view phone = textfold::TrimSpace(pharmacy.phone);
  // The order matters: a phone already refused by line gets no second fault, and an empty one is
  // accepted before the format is looked at. Email works the same way.
  if (!line("pharmacy.phone", phone, kPharmacyPhoneMax) && !phone.empty() && !PhoneNumber(phone)) {
    add("pharmacy.phone", "validation.malformed");
  }
  const std::string_view email = textfold::TrimSpace(pharmacy.email);
  if (!line("pharmacy.email", email, kPharmacyEmailMax) && !email.empty() && !EmailAddress(email)) {
    add("pharmacy.email", "validation.malformed");
  }
  line("pharmacy.logoText", textfold::TrimSpace(pharmacy.logo_text), kPharmacyLogoTextMax);
  return faults.Err();
}

}  // namespace kalvento::domain::settings
