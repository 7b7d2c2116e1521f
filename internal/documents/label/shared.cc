#include "internal/documents/label/shared.h"

#include <string>

#include "internal/documents/label/label.h"
#include "internal/documents/label/stream.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::label {

std::string Truncate(std::string_view text, std::size_t n) {
  return std::string(textfold::Prefix(text, n));
}

void SenderLines(Stream& s, const Pharmacy& p, double x, double name_width, double width) {
  s.TxtFit(p.name, "F2", 8, x, 76, name_width, 1, kSmallestType, 0);
  const double last =
      s.TxtFit(p.street + ", " + p.city, "F2", 7, x, 65, width, 3, kSmallestType, 8);
  s.TxtFit(p.phone.empty() ? "" : "Telefon: " + p.phone, "F2", 7, x, last - 10, width, 1,
           kSmallestType, 0);
}

std::string Pharmacy::LogoLine() const {
  if (!logo_text.empty()) return logo_text;
  if (!official_name.empty()) return official_name;
  std::string_view n = name;
  n = n.substr(0, n.find('('));
  return Truncate(textfold::TrimSpace(n), 18);
}

}  // namespace kalvento::documents::label
