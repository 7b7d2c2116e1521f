#pragma once

// The packaging material a pharmacy's orders use up: the item type with its
// stored JSON form, the cost per customer and the summary over a list, and
// the store the service keeps its items in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::consumables {

// Where an item is bought; every text trimmed. Every member of the types
// here has a default, so designated initialisers may leave any out.
struct Supplier {
  std::string name{};
  std::string phone{};
  std::string email{};
  std::string website{};

  static const jsonx::Fields<Supplier>& JsonFields();
  friend bool operator==(const Supplier&, const Supplier&) = default;
};

// One item of the list.
struct Consumable {
  // "vm-" followed by the item's number in decimal.
  std::string id{};
  // Trimmed, never empty.
  std::string name{};
  Supplier supplier{};
  // Euros per unit, rounded to cents; absent when the item has no price.
  std::optional<double> price_per_unit{};
  // Units one customer's order uses.
  double per_order = 1;
  std::string notes{};

  // Members in this order: id, name, supplier, pricePerUnit (null without a
  // price), perOrder, notes.
  static const jsonx::Fields<Consumable>& JsonFields();
  friend bool operator==(const Consumable&, const Consumable&) = default;
};

// A new item as the client sent it. The numbers are raw JSON values; an
// empty text means the value was absent.
struct Input {
  std::string name{};
  std::string price_per_unit{};
  std::string per_order{};
  Supplier supplier{};
  std::string notes{};
};

// A change of an item; absent members leave the item as it is. The numbers
// are raw JSON values, empty when absent ("null" removes the price).
struct Patch {
  std::optional<std::string> name{};
  std::string price_per_unit{};
  std::string per_order{};
  std::optional<Supplier> supplier{};
  std::optional<std::string> notes{};
};

struct Summary {
  std::int64_t count = 0;
  // Items with a price; a price of 0 counts.
  std::int64_t priced = 0;
  double cost_per_customer = 0;

  static const jsonx::Fields<Summary>& JsonFields();
  friend bool operator==(const Summary&, const Summary&) = default;
};

// The packaging cost of one customer's order for the item: price times
// units per order, rounded to cents when finite; (0, false) without a price.
struct Cost {
  double value = 0;
  bool ok = false;
  friend bool operator==(const Cost&, const Cost&) = default;
};
Cost CostPerCustomer(const Consumable& item);

// Count, priced items and the summed cost per customer (each item's cost
// already rounded, the sum rounded again when finite).
Summary Summarise(const std::vector<Consumable>& items);

// Where the service keeps a pharmacy's items. Implementations check the
// tenant before anything else and answer their own faults.
class Store {
 public:
  virtual ~Store() = default;

  // False without error when there was no such item.
  virtual errs::Result<bool> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view id) = 0;
  // Nothing without error for an unknown id.
  virtual errs::Result<std::optional<Consumable>> Get(const ctx::Context& ctx,
                                                      const tenant::ID& tenant,
                                                      std::string_view id) = 0;
  // Every item of the pharmacy, in any order.
  virtual errs::Result<std::vector<Consumable>> List(const ctx::Context& ctx,
                                                     const tenant::ID& tenant) = 0;
  // A number above every number ever handed out for this pharmacy.
  virtual errs::Result<std::int64_t> NextSequence(const ctx::Context& ctx,
                                                  const tenant::ID& tenant) = 0;
  // Writes the item under its id, replacing any stored one.
  virtual errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const Consumable& item) = 0;
  // Reads the item, hands it to change and writes the result under the
  // version read; nothing without error for an unknown id. An item written
  // or removed in between refuses the write with resource.conflict, so a
  // concurrent change is never overwritten and a removed item never comes
  // back. A failure of change is returned unchanged and writes nothing.
  using Change = std::function<errs::Result<Consumable>(Consumable)>;
  virtual errs::Result<std::optional<Consumable>> Modify(const ctx::Context& ctx,
                                                         const tenant::ID& tenant,
                                                         std::string_view id,
                                                         const Change& change) = 0;
};

}  // namespace kalvento::domain::consumables
