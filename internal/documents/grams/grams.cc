#include "internal/documents/grams/grams.h"

#include <cmath>
#include <cstdint>

namespace kalvento::documents::grams {

std::string Format(Mass mass) {
  const std::int64_t mg = mass.Milligrams();
  // The magnitude as unsigned, so the most negative mass has one too.
  const std::uint64_t magnitude =
      mg < 0 ? ~static_cast<std::uint64_t>(mg) + 1 : static_cast<std::uint64_t>(mg);
  const std::uint64_t centigrams = magnitude / 10 + (magnitude % 10 >= 5 ? 1 : 0);
  const std::uint64_t cents = centigrams % 100;
  std::string out = mg < 0 ? "-" : "";
  out += std::to_string(centigrams / 100);
  out += ',';
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
  return out;
}

std::string Format(const std::optional<Mass>& mass) {
  return mass ? Format(*mass) : std::string("\u2013");
}

std::optional<Mass> Stated(std::int64_t milligrams) {
  if (milligrams == 0) return std::nullopt;
  return Mass(milligrams);
}

Mass Scaled(Mass mass, double factor) {
  if (!std::isfinite(factor) || factor <= 0) factor = 1;
  const double centigrams = std::floor(static_cast<double>(mass.Milligrams()) * factor / 10 + 0.5);
  return Mass(static_cast<std::int64_t>(centigrams) * 10);
}

}  // namespace kalvento::documents::grams
