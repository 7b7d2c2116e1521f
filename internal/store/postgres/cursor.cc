// The list cursor: "<created_at with six fraction digits>Z\0<id>" in URL-safe
// base64 without padding. It names neither the pharmacy nor the collection;
// row-level security keeps any edited cursor inside the caller's pharmacy.

#include <cctype>

#include "internal/platform/encoding/base64.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres::internal {

namespace {

// "2024-03-05T14:07:09.000120Z": exactly this shape, digits where the
// template has 9.
constexpr std::string_view kShape = "9999-99-99T99:99:99.999999Z";

bool HasShape(std::string_view text) {
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kShape[i] == '9' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

errs::Error Unusable() {
  return errs::Errorf("postgres: %w: unusable cursor", store::kErrNotFound);
}

}  // namespace

std::string EncodeCursor(clock::Instant created, std::string_view id) {
  std::string raw = clock::FormatMicros(created);
  raw.push_back('\0');
  raw.append(id);
  return encoding::kRawURLBase64.Encode(raw);
}

errs::Result<std::optional<Cursor>> DecodeCursor(std::string_view text) {
  if (text.empty()) return std::optional<Cursor>();
  auto raw = encoding::kRawURLBase64.DecodeLenient(text);
  if (!raw) return errs::Fail(Unusable());
  const std::size_t zero = raw->find('\0');
  if (zero == std::string::npos) return errs::Fail(Unusable());
  const std::string_view time_text = std::string_view(*raw).substr(0, zero);
  if (!HasShape(time_text)) return errs::Fail(Unusable());
  auto created = clock::ParseRFC3339(time_text);
  if (!created) return errs::Fail(Unusable());
  return std::optional<Cursor>(Cursor{.created = *created, .id = raw->substr(zero + 1)});
}

}  // namespace kalvento::store::postgres::internal
