#include "internal/domain/consumables/service.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "internal/domain/consumables/error.h"
#include "internal/domain/consumables/names.h"
#include "internal/domain/consumables/number.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::consumables {
namespace {

std::string Trimmed(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

Supplier TrimmedSupplier(const Supplier& s) {
  return Supplier{.name = Trimmed(s.name),
                  .phone = Trimmed(s.phone),
                  .email = Trimmed(s.email),
                  .website = Trimmed(s.website)};
}

// The stored form of an item holds finite numbers only, and a negative
// count or price would give a negative cost: such values are refused rather
// than written.
errs::Result<void> CheckRange(const std::optional<double>& value, const apperr::Field& field) {
  if (value && (std::isinf(*value) || *value < 0)) return errs::Fail(OutOfRange(field));
  return {};
}

// The price of a raw value: rounded to cents, or nothing when it is no
// number.
errs::Result<std::optional<double>> ReadPrice(std::string_view raw) {
  std::optional<double> price = ParseNumber(raw);
  KV_TRY(CheckRange(price, PricePerUnitField()));
  if (price) price = RoundCents(*price);
  return price;
}

// The units per order of a raw value: as written, or 1 when it is no
// number.
errs::Result<double> ReadPerOrder(std::string_view raw) {
  const std::optional<double> per_order = ParseNumber(raw);
  KV_TRY(CheckRange(per_order, PerOrderField()));
  return per_order.value_or(1);
}

// A price and a count that are each finite can still multiply past every
// number the item's cost can be answered with: such an item is not written.
errs::Result<void> CheckCost(const Consumable& item) {
  if (item.price_per_unit && !std::isfinite(*item.price_per_unit * item.per_order)) {
    return errs::Fail(OutOfRange(PerOrderField()));
  }
  return {};
}

}  // namespace

Service::Service(std::unique_ptr<Store> store) : store_(std::move(store)) {
  if (!store_) throw errs::Panic("consumables: the service needs a store");
}

errs::Result<std::vector<Consumable>> Service::All(const ctx::Context& ctx,
                                                   const tenant::ID& tenant) const {
  KV_ASSIGN_OR_RETURN(std::vector<Consumable> items, store_->List(ctx, tenant));
  // Each name's key is made once, not twice in every comparison: a long
  // list is sorted for every reader.
  struct Keyed {
    std::string key;
    Consumable item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (Consumable& item : items) {
    std::string key = SortKey(item.name);
    keyed.push_back(Keyed{.key = std::move(key), .item = std::move(item)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return CompareKeyedNames(a.key, a.item.name, b.key, b.item.name) < 0;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) items[i] = std::move(keyed[i].item);
  return items;
}

errs::Result<Consumable> Service::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view id) const {
  KV_ASSIGN_OR_RETURN(std::optional<Consumable> item, store_->Get(ctx, tenant, id));
  if (!item) return errs::Fail(NoItem(std::string(id)));
  return std::move(*item);
}

errs::Result<Consumable> Service::Create(const ctx::Context& ctx, const tenant::ID& tenant,
                                         const Input& input) const {
  Consumable item;
  item.name = Trimmed(input.name);
  if (item.name.empty()) return errs::Fail(Required(NameField()));
  KV_ASSIGN_OR_RETURN(item.price_per_unit, ReadPrice(input.price_per_unit));
  KV_ASSIGN_OR_RETURN(item.per_order, ReadPerOrder(input.per_order));
  KV_TRY(CheckCost(item));
  item.supplier = TrimmedSupplier(input.supplier);
  item.notes = Trimmed(input.notes);

  KV_ASSIGN_OR_RETURN(const std::int64_t number, store_->NextSequence(ctx, tenant));
  item.id = "vm-" + std::to_string(number);
  // A failed write leaves the number used: numbers are never handed out
  // twice.
  KV_TRY(store_->Save(ctx, tenant, item));
  return item;
}

errs::Result<Consumable> Service::Update(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view id, const Patch& patch) const {
  // The patch applies to the item as read, and is written only over that
  // version: two editors at once never overwrite each other unnoticed.
  KV_ASSIGN_OR_RETURN(
      std::optional<Consumable> changed,
      store_->Modify(ctx, tenant, id, [&](Consumable item) -> errs::Result<Consumable> {
        if (patch.name) {
          std::string name = Trimmed(*patch.name);
          if (name.empty()) return errs::Fail(Required(NameField()));
          item.name = std::move(name);
        }
        if (!patch.price_per_unit.empty()) {
          KV_ASSIGN_OR_RETURN(item.price_per_unit, ReadPrice(patch.price_per_unit));
        }
        if (!patch.per_order.empty()) {
          KV_ASSIGN_OR_RETURN(item.per_order, ReadPerOrder(patch.per_order));
        }
        KV_TRY(CheckCost(item));
        if (patch.supplier) item.supplier = TrimmedSupplier(*patch.supplier);
        if (patch.notes) item.notes = Trimmed(*patch.notes);
        return item;
      }));
  if (!changed) return errs::Fail(NoItem(std::string(id)));
  return std::move(*changed);
}

errs::Result<void> Service::Remove(const ctx::Context& ctx, const tenant::ID& tenant,
                                   std::string_view id) const {
  KV_ASSIGN_OR_RETURN(const bool deleted, store_->Delete(ctx, tenant, id));
  if (!deleted) return errs::Fail(NoItem(std::string(id)));
  return {};
}

errs::Result<consumables::Summary> Service::Summary(const ctx::Context& ctx,
                                                    const tenant::ID& tenant) const {
  KV_ASSIGN_OR_RETURN(const std::vector<Consumable> items, store_->List(ctx, tenant));
  return Summarise(items);
}

}  // namespace kalvento::domain::consumables
