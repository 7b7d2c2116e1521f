#include "internal/integrations/telemedicine/contract.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <limits>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

enum class Unusable : std::uint8_t { kNone, kControl, kInvisible };

Unusable ClassifyRune(const utf8::Rune& r) {
  // A byte that is not UTF-8 shows as nothing a person could check.
  if (!r.valid) return Unusable::kInvisible;
  const char32_t c = r.value;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
    return Unusable::kControl;
  }
  const auto type = u_charType(static_cast<UChar32>(c));
  if (type == U_FORMAT_CHAR || type == U_SURROGATE) return Unusable::kInvisible;
  return Unusable::kNone;
}

}  // namespace

errs::Result<std::string> NormalizePrescriptionID(std::string_view id) {
  const std::string_view trimmed = textfold::TrimSpace(id);
  if (trimmed.empty()) return errs::Fail(errs::Errorf("%w: blank", kErrUnusablePrescriptionID));
  const std::size_t units = utf8::UTF16Len(trimmed);
  if (units > kMaxPrescriptionIDUnits) {
    return errs::Fail(errs::Errorf("%w: %d units, the bound is %d", kErrUnusablePrescriptionID,
                                   units, kMaxPrescriptionIDUnits));
  }
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const utf8::Rune r = utf8::DecodeRune(trimmed.substr(pos));
    switch (ClassifyRune(r)) {
      case Unusable::kNone:
        break;
      case Unusable::kControl:
        return errs::Fail(errs::Errorf("%w: control character", kErrUnusablePrescriptionID));
      case Unusable::kInvisible:
        return errs::Fail(errs::Errorf("%w: invisible character", kErrUnusablePrescriptionID));
    }
    pos += r.size;
  }
  return std::string(trimmed);
}

errs::Result<std::string> CheckStatusUpdate(const rx::StatusUpdate& update) {
  KV_ASSIGN_OR_RETURN(std::string id, NormalizePrescriptionID(update.prescription_id));
  const std::string& status = update.status.String();
  if (status != rx::kStatusConfirmed && status != rx::kStatusCanceled &&
      status != rx::kStatusComplete) {
    return errs::Fail(errs::Errorf("%w: %q", kErrStatusNotWritable, status));
  }
  const std::size_t refs = update.order_products.size();
  if (status != rx::kStatusConfirmed && refs > 0) {
    return errs::Fail(
        errs::Errorf("%w: a non-confirming write carries none", kErrTooManyOrderReferences));
  }
  if (refs > kMaxOrderReferences) {
    return errs::Fail(errs::Errorf("%w: %d, the bound is %d", kErrTooManyOrderReferences, refs,
                                   kMaxOrderReferences));
  }
  return id;
}

PageWindow WindowOf(std::size_t rows, const rx::PageRequest& page) {
  const std::int64_t size = page.page_size < 1 ? kDefaultPageSize : page.page_size;
  const std::int64_t number = page.page < 1 ? 1 : page.page;
  const auto n = static_cast<std::int64_t>(rows);
  const std::int64_t pages = std::max<std::int64_t>(1, (n + size - 1) / size);
  PageWindow w;
  w.page_count = static_cast<int>(std::min<std::int64_t>(pages, std::numeric_limits<int>::max()));
  // Both factors are below 2^31, so the offset cannot overflow.
  const std::int64_t offset = (number - 1) * size;
  if (offset >= n) {
    w.from = w.to = rows;
    return w;
  }
  w.from = static_cast<std::size_t>(offset);
  w.to = static_cast<std::size_t>(std::min(n, offset + size));
  return w;
}

const date::time_zone* PharmacyZone() {
  static const date::time_zone* const zone = [] {
    auto loaded = clock::LoadZone("Europe/Berlin");
    if (!loaded) throw errs::Panic("telemedicine: embedded pharmacy timezone is unavailable");
    return *loaded;
  }();
  return zone;
}

bool IsNonSessionCookie(std::string_view name) {
  return name == "csrf-token" || name == "callback-url";
}

std::string CookieBaseName(std::string_view name) {
  static const re2::RE2 suffix(R"(\.\d+$)");
  std::string base(name);
  re2::RE2::Replace(&base, suffix, "");
  return base;
}

std::optional<std::string> EmbeddedPageData(std::string_view page) {
  static const re2::RE2 data(R"(<script id="__NEXT_DATA__"[^>]*>([^<]+)</script>)");
  std::string found;
  if (!re2::RE2::PartialMatch(page, data, &found)) return std::nullopt;
  return found;
}

}  // namespace kalvento::integrations::telemedicine
