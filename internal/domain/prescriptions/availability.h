#pragma once

// Whether a prescription can be accepted against one catalogue: every line
// tied to one product that is online and whose available stock, less what
// the same run already promised, covers the line; and the per-line verdicts
// shown to staff.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/index.h"
#include "internal/domain/prescriptions/model.h"

namespace kalvento::domain::prescriptions {

// At most this many lines per prescription.
inline constexpr std::size_t kMaxLines = 100;
// A line, and the sum of the lines per product, at most 1 kg.
inline constexpr Weight kMaxLineWeight{1'000'000};

// What an accepted prescription takes from one product.
struct Allocation {
  std::string catalog_id{};
  Weight quantity{};

  friend bool operator==(const Allocation&, const Allocation&) = default;
};

// Stock already promised within one acceptance run, by catalogue id; an
// absent id counts as nothing.
using Reservations = std::unordered_map<std::string, Weight>;

// Adds each allocation to the reservations.
void Reserve(Reservations& reservations, const std::vector<Allocation>& allocations);

struct Availability {
  bool ok = false;
  // "accepted" when ok.
  prescriptions::Reason reason{};
  // In ascending catalogue id order; none on failure.
  std::vector<Allocation> allocations{};
};

// The whole prescription; the first failure decides.
Availability EvaluateAvailability(const Index& index, const Reservations& reservations,
                                  bool token_matching, const Prescription& prescription);

// The check of one line for display.
struct ItemVerdict {
  std::int64_t position = 0;
  std::string name{};
  // The matched id, or empty.
  std::string catalog_id{};
  bool ok = false;
  prescriptions::Reason reason{};
  Weight requested{};
  Weight available{};

  friend bool operator==(const ItemVerdict&, const ItemVerdict&) = default;
};

ItemVerdict EvaluateItem(const Item& item, std::size_t position, bool token_matching,
                         const Index& index);
// The verdicts of the first kMaxLines lines; further lines get none.
std::vector<ItemVerdict> EvaluateItems(const std::vector<Item>& items, bool token_matching,
                                       const Index& index);

}  // namespace kalvento::domain::prescriptions
