#pragma once

// Staff records of a pharmacy as the settings hold them: who may identify at
// a station with a PIN, and in which positions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::staff {

// Canonical order: filling, shipping, pharmacist.
enum class Position : std::uint8_t { kFilling = 1, kShipping = 2, kPharmacist = 4 };

// The wire name ("filling", "shipping", "pharmacist"); empty for any other
// value.
std::string String(Position position);

// A dense number of a position asked for (0 for none, up to
// kPositionSlots - 1), for what is kept per pharmacy and position asked.
inline constexpr std::size_t kPositionSlots = 4;
constexpr std::size_t PositionSlot(std::optional<Position> position) {
  if (!position) return 0;
  switch (*position) {
    case Position::kFilling:
      return 1;
    case Position::kShipping:
      return 2;
    case Position::kPharmacist:
      return 3;
  }
  return 0;
}

// The known names (exact bytes), each once, in canonical order; unknown names
// are dropped.
std::vector<Position> ParsePositions(const std::vector<std::string>& names);

// 4 to 32 characters, counted as code points (an invalid byte counts as
// one): validation.too_short {minLength 4, field pin} or validation.too_long
// {maxLength 32, field pin} otherwise.
errs::Result<void> ValidatePIN(std::string_view pin);

struct Entry {
  std::string account_id;
  // PHC text of the PIN hash; empty when no PIN is set.
  std::string pin_hash;
  std::vector<Position> positions;  // as stored
  // The stored version it was read at; 0 for an entry not stored yet.
  std::int64_t version = 0;

  bool HasPIN() const { return !pin_hash.empty(); }
  bool IsEmpty() const { return pin_hash.empty() && positions.empty(); }
  bool Offers(Position position) const;
};

// A member offered for station sign-in.
struct Candidate {
  std::string account_id;
  std::vector<std::string> positions;  // wire names, in the entry's order
  bool has_pin = false;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The entries with a PIN hash that, when a position is given, offer it; in
// input order.
std::vector<Candidate> Selectable(const std::vector<Entry>& entries,
                                  std::optional<Position> position = std::nullopt);

}  // namespace kalvento::domain::staff
