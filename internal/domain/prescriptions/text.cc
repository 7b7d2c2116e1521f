#include "internal/domain/prescriptions/text.h"

#include <unicode/uchar.h>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::prescriptions {

bool IsLetterOrDigit(char32_t c) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

std::string BoundedIdentity(std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (trimmed.empty() || utf8::UTF16Len(trimmed) > kMaxIdentifierUnits) return {};
  for (const char c : trimmed) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return {};
  }
  return std::string(trimmed);
}

std::string NormalizedPZN(std::string_view text) {
  const std::string canonical = BoundedIdentity(text);
  std::string kept;
  for (std::string_view rest = canonical; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (r.value != '-' && !(r.valid && textfold::IsSpace(r.value))) {
      kept.append(rest.substr(0, r.size));
    }
    rest.remove_prefix(r.size);
  }
  return textfold::Upper(kept);
}

std::string NormalizedKey(std::string_view text) { return textfold::Lower(BoundedIdentity(text)); }

std::string NormalizedName(std::string_view text) {
  const std::string lower = textfold::Lower(text);
  std::string out;
  bool gap = false;
  for (std::string_view rest = lower; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (r.valid && IsLetterOrDigit(r.value)) {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(rest.substr(0, r.size));
    } else {
      gap = true;
    }
    rest.remove_prefix(r.size);
  }
  return out;
}

bool HasForbiddenRunes(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (!r.valid || r.value == utf8::kRuneError) return true;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(r.value));
    if ((mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK)) != 0) return true;
    rest.remove_prefix(r.size);
  }
  return false;
}

}  // namespace kalvento::domain::prescriptions
