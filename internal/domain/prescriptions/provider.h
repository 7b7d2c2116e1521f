#pragma once

// The provider allow-list gate of automatic acceptance and the product
// references a confirmation names.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/model.h"

namespace kalvento::domain::prescriptions {

// Every provider may be accepted automatically.
inline constexpr std::string_view kModeAll = "alle";
// Only providers on the allow-list.
inline constexpr std::string_view kModeAllowListed = "nurFreigegebene";

// Allow-list entries and provider names above this many UTF-16 units never
// match.
inline constexpr std::size_t kMaxProviderUnits = 120;
inline constexpr std::size_t kMaxAllowListEntries = 50;
// At most this many product references per confirmation.
inline constexpr std::size_t kMaxOrderProducts = 100;

struct GateSettings {
  // kModeAll or kModeAllowListed; any other word behaves as kModeAll.
  std::string mode{kModeAll};
  std::vector<std::string> allow_list{};
};

struct ProviderVerdict {
  bool allowed = false;
  // The provider's name, empty when the prescription names none.
  std::string provider{};
  // Empty when allowed.
  prescriptions::Reason reason{};
};

// The first of the three provider fields that holds a letter or digit,
// trimmed; empty when none does.
std::string ProviderName(const Prescription& p);
// Trimmed and lower-cased.
std::string FoldProvider(std::string_view name);
ProviderVerdict ProviderAllowed(const GateSettings& gate, const Prescription& p);
// Trimmed entries of at most kMaxProviderUnits, first spelling of each
// folded name kept, at most kMaxAllowListEntries.
std::vector<std::string> NormalizeAllowList(const std::vector<std::string>& list);

// The prescription's platform product references: each one's URL, or its id
// when the URL is blank, trimmed; at most kMaxOrderProducts.
std::vector<OrderProduct> ConfirmationOrderProducts(const Prescription& p);

}  // namespace kalvento::domain::prescriptions
