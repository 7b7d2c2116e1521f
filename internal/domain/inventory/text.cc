/*
 * Asks ICU for the character classes and leaves case and trimming to textfold, so Blank in the
 * header follows the same rule as Trim.
 */
#include "internal/domain/inventory/text.h"

#include <unicode/uchar.h>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::inventory {

bool IsWordChar(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return u_isalpha(cp) || u_isdigit(cp);
}

std::string Lower(std::string_view text) { return textfold::Lower(text); }

std::string_view Trim(std::string_view text) { return textfold::TrimSpace(text); }

}  // namespace kalvento::domain::inventory
