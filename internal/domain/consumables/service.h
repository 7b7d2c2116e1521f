#pragma once

// The consumables service: lists, creates, changes and removes a pharmacy's
// packaging items and sums up their cost per customer. Items are numbered
// "vm-1", "vm-2", ... from the store's reservation, so a number is never
// handed out twice.
//
// The service holds no state of its own and takes no lock: of two
// concurrent changes of one item the later write wins. Store faults are
// returned unchanged; the service's own faults are consumables::Error.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/consumables/consumable.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::consumables {

class Service {
 public:
  // The service owns its store; a missing store throws errs::Panic.
  explicit Service(std::unique_ptr<Store> store);

  // Every item in German name order.
  errs::Result<std::vector<Consumable>> All(const ctx::Context& ctx,
                                            const tenant::ID& tenant) const;
  // An unknown id gives resource.not_found about it.
  errs::Result<Consumable> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                               std::string_view id) const;
  // An empty name gives validation.required on "name"; a price or quantity
  // per order that reads as infinite or negative gives
  // validation.out_of_range on its field. Both are refused before a number
  // is reserved. A value that is no number falls back to no price, or to 1
  // per order.
  errs::Result<Consumable> Create(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const Input& input) const;
  // Changes the members the patch names; refused values write nothing.
  errs::Result<Consumable> Update(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view id, const Patch& patch) const;
  // An unknown id gives resource.not_found about it.
  errs::Result<void> Remove(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::string_view id) const;
  // Count, priced items and cost per customer over every item.
  errs::Result<consumables::Summary> Summary(const ctx::Context& ctx,
                                             const tenant::ID& tenant) const;

 private:
  std::unique_ptr<Store> store_;
};

}  // namespace kalvento::domain::consumables
