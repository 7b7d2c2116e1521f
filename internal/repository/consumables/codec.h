#pragma once

// The stored forms of the consumables collection: an item document per item
// and one reservation document per pharmacy that remembers the highest item
// number handed out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/consumables/consumable.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::consumables {

// The id of the reservation document; never an item's.
inline constexpr std::string_view kReservationID = "sequence:vm";

// The item's JSON object; a number JSON cannot hold (an infinity) fails.
errs::Result<std::string> EncodeItem(const domain::consumables::Consumable& item);
// An item document; members the item does not know are ignored, a missing
// member keeps its default, a member of the wrong type fails.
errs::Result<domain::consumables::Consumable> DecodeItem(std::string_view payload);

// {"record":"sequence","reserved":n}.
errs::Result<std::string> EncodeReservation(std::int64_t reserved);
// The highest number reserved; a missing member reads as 0.
errs::Result<std::int64_t> DecodeReservation(std::string_view payload);

// n for an id "vm-<n>" whose rest is a decimal integer above 0 ("vm-007"
// is 7); nothing for every other id.
std::optional<std::int64_t> ItemNumber(std::string_view id);

}  // namespace kalvento::repository::consumables
