#include "internal/repository/foreigncache/key.h"

#include <array>

namespace kalvento::repository::foreigncache {
namespace {

// Indexed by the key's number; 0 is no kind.
constexpr std::array<std::string_view, 9> kNames = {
    "",
    "orders",
    "order-details",
    "shop-catalogue",
    "telemedicine-catalogue",
    "prescriptions",
    "analytics-history",
    "filling-lots",
    "mail-templates",
};

}  // namespace

bool IsValid(Key key) {
  const auto n = static_cast<std::uint8_t>(key);
  return n >= 1 && n < kNames.size();
}

std::string_view String(Key key) {
  return IsValid(key) ? kNames[static_cast<std::uint8_t>(key)] : "unknown";
}

}  // namespace kalvento::repository::foreigncache
