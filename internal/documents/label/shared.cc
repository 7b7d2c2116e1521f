#include "internal/documents/label/shared.h"

#include <string>

#include "internal/documents/label/label.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::label {

std::string Truncate(std::string_view text, std::size_t n) {
  return std::string(textfold::Prefix(text, n));
}

std::string Pharmacy::LogoLine() const {
  if (!logo_text.empty()) return logo_text;
  if (!official_name.empty()) return official_name;
  std::string_view n = name;
  n = n.substr(0, n.find('('));
  return Truncate(textfold::TrimSpace(n), 18);
}

}  // namespace kalvento::documents::label
