#include "internal/domain/consumables/consumable.h"

#include <cmath>

#include "internal/domain/consumables/number.h"

namespace kalvento::domain::consumables {

const jsonx::Fields<Supplier>& Supplier::JsonFields() {
  static const jsonx::Fields<Supplier> fields{
      jsonx::Field<&Supplier::name>("name"),
      jsonx::Field<&Supplier::phone>("phone"),
      jsonx::Field<&Supplier::email>("email"),
      jsonx::Field<&Supplier::website>("website"),
  };
  return fields;
}

const jsonx::Fields<Consumable>& Consumable::JsonFields() {
  static const jsonx::Fields<Consumable> fields{
      jsonx::Field<&Consumable::id>("id"),
      jsonx::Field<&Consumable::name>("name"),
      jsonx::Field<&Consumable::supplier>("supplier"),
      jsonx::Field<&Consumable::price_per_unit>("pricePerUnit"),
      jsonx::Field<&Consumable::per_order>("perOrder"),
      jsonx::Field<&Consumable::notes>("notes"),
  };
  return fields;
}

const jsonx::Fields<Summary>& Summary::JsonFields() {
  static const jsonx::Fields<Summary> fields{
      jsonx::Field<&Summary::count>("count"),
      jsonx::Field<&Summary::priced>("priced"),
      jsonx::Field<&Summary::cost_per_customer>("costPerCustomer"),
  };
  return fields;
}

Cost CostPerCustomer(const Consumable& item) {
  if (!item.price_per_unit) return Cost{};
  return Cost{.value = RoundCents(*item.price_per_unit * item.per_order), .ok = true};
}

Summary Summarise(const std::vector<Consumable>& items) {
  Summary out;
  out.count = static_cast<std::int64_t>(items.size());
  double sum = 0;
  for (const Consumable& item : items) {
    const Cost cost = CostPerCustomer(item);
    if (!cost.ok) continue;
    ++out.priced;
    sum += cost.value;
  }
  out.cost_per_customer = RoundCents(sum);
  return out;
}

}  // namespace kalvento::domain::consumables
