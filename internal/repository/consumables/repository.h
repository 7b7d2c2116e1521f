#pragma once

// The consumables of every pharmacy as documents of the plain collection
// "consumables": one document per item under its id, and the reservation
// document "sequence:vm" that remembers the highest item number handed out,
// so that no number is given twice, not even after its item was removed.
// Writes go through the store it is given; the composition root gives it
// the layered store, whose observer announces them under the topic
// "consumables".
//
// Every operation checks the tenant first. Faults: an empty or invalid
// tenant gives tenant.unknown, a missing store internal.unavailable, a fault
// the store answers passes unchanged, and every other store, encoding or
// decoding failure gives internal.error with the failure as cause.
//
// The repository may be used from any number of threads; Save writes
// unconditionally (the last write wins), Modify only over the version it
// read. List readers of one pharmacy that arrive while a listing runs share
// it instead of each reading the whole collection again, unless an item
// write of this repository ended after that listing began: a read that
// begins after a write committed here always sees it. Nothing is kept once
// a listing has ended.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/consumables/consumable.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/store/store.h"

namespace kalvento::repository::consumables {

class Repository final : public domain::consumables::Store {
 public:
  explicit Repository(store::Store& st);

  // The empty id and the reservation id answer false without touching the
  // store; a missing item answers false.
  errs::Result<bool> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::string_view id) override;
  // A blank id and the reservation id answer nothing without reading; a
  // missing item answers nothing.
  errs::Result<std::optional<domain::consumables::Consumable>> Get(const ctx::Context& ctx,
                                                                   const tenant::ID& tenant,
                                                                   std::string_view id) override;
  // Every item in the store's order, read in pages of 200; the first item
  // that does not decode ends the listing.
  errs::Result<std::vector<domain::consumables::Consumable>> List(
      const ctx::Context& ctx, const tenant::ID& tenant) override;
  // In one transaction: one more than the reserved number, written back as
  // the reservation under the version read, so that two reservations never
  // hand out one number. The stored items are read only when there is no
  // reservation or the item above it is stored already; then the larger of
  // the reserved number and the highest stored item number counts.
  errs::Result<std::int64_t> NextSequence(const ctx::Context& ctx,
                                          const tenant::ID& tenant) override;
  // Writes the item unconditionally; a blank id or the reservation id gives
  // validation.required.
  errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                          const domain::consumables::Consumable& item) override;
  // Writes under the version read; a version conflict or a removal in
  // between is resource.conflict.
  errs::Result<std::optional<domain::consumables::Consumable>> Modify(
      const ctx::Context& ctx, const tenant::ID& tenant, std::string_view id,
      const Change& change) override;

  using Listing = std::shared_ptr<const std::vector<domain::consumables::Consumable>>;
  using Listings = singleflight::Group<std::string, Listing>;
  // The listings running now, under the key a List of the pharmacy would
  // join at this moment (for tests that wait until readers have joined).
  const Listings& listings() const { return listings_; }
  std::string ListingKey(const tenant::ID& tenant) const;

 private:
  struct Read {
    domain::consumables::Consumable item;
    std::int64_t version = 0;
  };
  // The item and the version it was read at; nothing for an unknown id.
  errs::Result<std::optional<Read>> ReadItem(const ctx::Context& ctx, const tenant::ID& tenant,
                                             std::string_view id);
  // The encoded item under the store's expected-version rule; store
  // failures unmapped.
  errs::Result<void> Write(const ctx::Context& ctx, const tenant::ID& tenant,
                           const domain::consumables::Consumable& item,
                           std::int64_t expected_version);
  // Every item of the collection, read page by page; failures mapped.
  errs::Result<Listing> ReadAll(const ctx::Context& ctx, const tenant::ID& tenant);
  // Moves on after every item write, committed or not, so that a List
  // begun afterwards starts a listing of its own.
  void Wrote() { writes_.fetch_add(1, std::memory_order_acq_rel); }

  store::Store& st_;
  std::atomic<std::uint64_t> writes_{0};
  Listings listings_;
};

}  // namespace kalvento::repository::consumables
