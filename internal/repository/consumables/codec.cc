/*
 * Translates consumables and their number reservation to and from JSON payloads, and reads the
 * number out of an item id. Encoding and decoding errors are handed to the caller, whereas an id
 * that carries no number is an ordinary empty result.
 */
#include "internal/repository/consumables/codec.h"

#include <charconv>
#include <system_error>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::repository::consumables {
namespace {

constexpr std::string_view kItemPrefix = "vm-";

struct ReservationRecord {
  std::string record = "sequence";
  std::int64_t reserved = 0;

  static const jsonx::Fields<ReservationRecord>& JsonFields() {
    static const jsonx::Fields<ReservationRecord> fields{
        jsonx::Field<&ReservationRecord::record>("record"),
        jsonx::Field<&ReservationRecord::reserved>("reserved"),
    };
    return fields;
  }
};

}  // namespace

errs::Result<std::string> EncodeItem(const domain::consumables::Consumable& item) {
  return jsonx::Encode(item);
}

errs::Result<domain::consumables::Consumable> DecodeItem(std::string_view payload) {
  domain::consumables::Consumable item;
  KV_TRY(jsonx::Decode(payload, item));
  return item;
}

errs::Result<std::string> EncodeReservation(std::int64_t reserved) {
  // Only reserved is set; record keeps its default "sequence".
  return jsonx::Encode(ReservationRecord{.reserved = reserved});
}

errs::Result<std::int64_t> DecodeReservation(std::string_view payload) {
  ReservationRecord record;
  KV_TRY(jsonx::Decode(payload, record));
  return record.reserved;
}

// Gives the number of an id such as "vm-12", here 12. Other prefixes, "vm-", "vm-0" and "vm-12x"
// give nothing, while "vm-007" gives 7.
std::optional<std::int64_t> ItemNumber(std::string_view id) {
  if (!id.starts_with(kItemPrefix)) return std::nullopt;
  const std::string_view digits = id.substr(kItemPrefix.size());
  // The empty check must come first, because front() on an empty view is undefined.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t n = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, n);
  // Rejects overflow and trailing characters.
  if (ec != std::errc() || ptr != end || n <= 0) return std::nullopt;
  return n;
}

}  // namespace kalvento::repository::consumables
