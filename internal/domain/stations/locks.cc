#include "internal/domain/stations/locks.h"

#include <memory>
#include <utility>

#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/lock_internal.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::stations {

std::string LockError::Message() const {
  if (held_by) {
    return format::Sprintf("order %q is locked by station %q", order, held_by->station.String());
  }
  return format::Sprintf("order %q is locked", order);
}

bool LockError::Matches(const errs::Error& target) const {
  const auto* fault = dynamic_cast<const apperr::Fault*>(target.node());
  return fault != nullptr && fault->code() == code;
}

errs::Error LockRefusal(std::string order, std::optional<Holder> held_by, clock::Instant since) {
  auto e = std::make_shared<LockError>();
  e->order = std::move(order);
  e->held_by = std::move(held_by);
  e->since = since;
  return errs::Error(std::move(e));
}

namespace detail {

errs::Result<void> RequireStation(const StationID& station) {
  if (station.IsZero()) return errs::Fail(Required("stationId"));
  return {};
}

errs::Result<void> CheckTarget(const tenant::ID& tenant, std::string_view order) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: lock: %w", valid.error()));
  }
  if (order.empty()) return errs::Fail(Required("orderNumber"));
  if (order.size() > kMaxOrderKeyBytes) {
    return errs::Fail(TooLong("orderNumber", std::string(order), kMaxOrderKeyBytes));
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto b = static_cast<unsigned char>(order[i]);
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    const bool line_separator = b == 0xE2 && i + 2 < order.size() &&
                                static_cast<unsigned char>(order[i + 1]) == 0x80 &&
                                (static_cast<unsigned char>(order[i + 2]) == 0xA8 ||
                                 static_cast<unsigned char>(order[i + 2]) == 0xA9);
    if (b < 0x20 || b == 0x7F || line_separator) {
      return errs::Fail(Malformed("orderNumber", std::string(order)));
    }
  }
  return {};
}

errs::Error RefusalBy(std::string_view order, const LockRecord& r) {
  if (r.lease_id.empty() || r.process) return LockRefusal(std::string(order), r.holder, SinceOf(r));
  return LockRefusal(std::string(order), std::nullopt, clock::kZeroInstant);
}

}  // namespace detail
}  // namespace kalvento::domain::stations
