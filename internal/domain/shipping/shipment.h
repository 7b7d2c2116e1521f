#pragma once

// Where a label purchase learns what it ships: the carrier, delivery address
// and parcel weight of an order, as the pharmacy's shop connection reports
// them.

#include <cstdint>
#include <string_view>

#include "internal/domain/shipping/model.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

struct Shipment {
  shipping::Carrier carrier = shipping::Carrier::kNotSet;
  // The delivery address.
  shipping::Address address{};
  std::int64_t weight_grams = 0;
  // The address was read from the shop itself, not from a cache.
  bool authoritative = false;
};

class ShipmentSource {
 public:
  virtual ~ShipmentSource() = default;
  // The order source's faults pass unchanged.
  virtual errs::Result<shipping::Shipment> Shipment(const ctx::Context& ctx,
                                                    const tenant::ID& tenant,
                                                    std::string_view order) = 0;
};

}  // namespace kalvento::domain::shipping
