#pragma once

// The eight kinds of snapshot of outside data. Any other value is invalid.

#include <cstdint>
#include <string_view>

namespace kalvento::repository::foreigncache {

enum class Key : std::uint8_t {
  kOrders = 1,
  kOrderDetails = 2,
  kShopCatalogue = 3,
  kTelemedicineCatalogue = 4,
  kPrescriptions = 5,
  kAnalyticsHistory = 6,
  kFillingLots = 7,
  kMailTemplates = 8,
};

// Whether the key is one of the eight kinds.
bool IsValid(Key key);
// The kind's name ("orders", "filling-lots", ...); "unknown" for an invalid
// key.
std::string_view String(Key key);

}  // namespace kalvento::repository::foreigncache
