/*
 * Answers shop reads and writes from one in-memory state that belongs to a single pharmacy. Each
 * operation passes Begin, which checks the context and the tenant, then refuses bad arguments, and
 * only then locks the mutex for its lookup or change. Orders are found by a linear scan, lots and
 * listings by product id. Writes change the held state in place, so later reads see them, and
 * results are copied out before the lock is released.
 */
#include "internal/integrations/shop/simulator.h"

#include "internal/integrations/shop/detail_load.h"
#include "internal/integrations/shop/fingerprint.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/params.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace inventory = domain::inventory;
namespace orders = domain::orders;

errs::Result<void> RequireTenant(const tenant::ID& owner, const tenant::ID& requested) {
  // A blank or malformed id gets the same code as a foreign one but no wrapped cause, so callers
  // can tell the two apart only through kErrForeignPharmacy.
  if (requested.IsZero() || !requested.Validate()) {
    return errs::Fail(apperr::New("tenant.unknown"));
  }
  if (requested != owner) {
    return errs::Fail(apperr::New("tenant.unknown").Wrap(kErrForeignPharmacy));
  }
  return {};
}

State State::Clone() const {
  // Every member is a value, so a copy shares nothing; the maps of a copy
  // are always present.
  return *this;
}

errs::Result<std::unique_ptr<Simulator>> NewSimulator(tenant::ID owner, const State& state,
                                                      clock::NowFunc now,
                                                      std::size_t max_reservation_orders) {
  // The owner is checked before the clock, so when both are bad the owner's error is the one
  // returned.
  KV_TRY(owner.Validate());
  if (!now) return errs::Fail(errs::New("shop: the simulator needs a clock"));
  // The constructor is private and only this friend may call it, which rules out std::make_unique.
  return std::unique_ptr<Simulator>(
      new Simulator(std::move(owner), state.Clone(), std::move(now), max_reservation_orders));
}

// Runs without the lock because it reads only the constant owner. The context comes first, so a
// cancelled call reports the cancellation even for a foreign pharmacy.
errs::Result<void> Simulator::Begin(const ctx::Context& c, const tenant::ID& pharmacy) const {
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  return RequireTenant(owner_, pharmacy);
}

std::ptrdiff_t Simulator::IndexOf(std::string_view number) const {
  // Only the requested text is trimmed, never the stored number: an order held as " N-5 " is found
  // by neither "N-5" nor " N-5 ". The index is good only while the lock is held.
  const std::string_view trimmed = textfold::TrimSpace(number);
  if (trimmed.empty()) return -1;
  for (std::size_t i = 0; i < state_.orders.size(); ++i) {
    if (state_.orders[i].number == trimmed) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

namespace {

errs::Error NotKnown(std::string_view number) {
  // Wraps the sentinel so that errs::Is still matches, and carries the number as it was asked for,
  // before trimming.
  return errs::Errorf("%w: %q", kErrOrderNotKnown, std::string(number));
}

}  // namespace

errs::Result<std::vector<Order>> Simulator::OrdersByStatus(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           orders::Status status,
                                                           const ListQuery& query) {
  KV_TRY(Begin(c, pharmacy));
  if (!status.IsKnown()) return errs::Fail(apperr::New("order.status_unknown"));
  // Refused instead of ignored, since an unfiltered list would look like a filtered one to the
  // caller.
  if (!clock::IsZero(query.updated_since)) {
    return errs::Fail(apperr::New("order.filter_unsupported"));
  }
  const std::string_view word = status.String();
  sync::MutexLock lock(mu_);
  // Inside the class, plain Order names the member function, so the type has to be written
  // shop::Order.
  std::vector<shop::Order> out;
  for (const shop::Order& o : state_.orders) {
    // A limit of zero or below means no limit. The test comes before the push, so a limit of 2
    // stops the scan as soon as two matches are held.
    if (query.limit > 0 && out.size() >= static_cast<std::size_t>(query.limit)) break;
    if (o.status == word) out.push_back(WithoutLines(o));
  }
  return out;
}

errs::Result<Order> Simulator::Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                     std::string_view number) {
  KV_TRY(Begin(c, pharmacy));
  sync::MutexLock lock(mu_);
  const std::ptrdiff_t i = IndexOf(number);
  if (i < 0) return errs::Fail(NotKnown(number));
  return state_.orders[i];
}

errs::Result<Order> Simulator::LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                          std::string_view number) {
  return Order(c, pharmacy, number);
}

errs::Result<StatusOutcome> Simulator::SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 std::string_view number,
                                                 const StatusWrite& write) {
  KV_TRY(Begin(c, pharmacy));
  // Judged before the lookup, so a status that cannot be set is refused with
  // order.status_not_settable even when the number is unknown.
  if (!write.to.IsSettable()) {
    return errs::Fail(apperr::New("order.status_not_settable").Wrap(CannotWriteStatus()));
  }
  sync::MutexLock lock(mu_);
  const std::ptrdiff_t i = IndexOf(number);
  if (i < 0) return errs::Fail(NotKnown(number));
  state_.orders[i].status = std::string(write.to.String());
  return StatusOutcome{.updated = true};
}

errs::Result<FilteredPage> Simulator::OrderPage(const ctx::Context& c, const tenant::ID& pharmacy,
                                                const orders::OrderNumber& number) {
  KV_TRY(Begin(c, pharmacy));
  if (number.IsZero()) return errs::Fail(apperr::New("validation.required"));
  sync::MutexLock lock(mu_);
  FilteredPage page;
  const std::ptrdiff_t i = IndexOf(number.String());
  // An unknown number gives an empty page and no error, unlike Order.
  if (i >= 0) page.rows.push_back(state_.orders[i]);
  return page;
}

errs::Result<std::vector<Order>> Simulator::OrdersInRange(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          clock::Instant from, clock::Instant to) {
  KV_TRY(Begin(c, pharmacy));
  if (!(to > from)) return errs::Fail(apperr::New("validation.out_of_range"));
  sync::MutexLock lock(mu_);
  std::vector<shop::Order> out;
  for (const shop::Order& o : state_.orders) {
    // A missing creation time is the zero instant, which a range starting early enough would
    // otherwise include.
    if (clock::IsZero(o.created_at)) continue;
    // The start counts and the end does not, so adjoining ranges never return the same order
    // twice.
    if (o.created_at >= from && o.created_at < to) out.push_back(o);
  }
  return out;
}

errs::Result<std::vector<inventory::CatalogProduct>> Simulator::Products(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(Begin(c, pharmacy));
  sync::MutexLock lock(mu_);
  // An empty catalogue is reported as unavailable, so callers never receive an empty product list.
  if (state_.products.empty()) return errs::Fail(apperr::New("inventory.catalog_unavailable"));
  return state_.products;
}

errs::Result<std::vector<Lot>> Simulator::Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                               std::string_view product_id, inventory::Kind) {
  KV_TRY(Begin(c, pharmacy));
  const std::string_view id = textfold::TrimSpace(product_id);
  if (id.empty()) return errs::Fail(apperr::New("validation.required"));
  sync::MutexLock lock(mu_);
  const auto it = state_.lots.find(std::string(id));
  // An unknown product is an empty answer, while a blank id is an error. The kind takes no part in
  // the lookup.
  if (it == state_.lots.end()) return std::vector<Lot>{};
  return it->second;
}

errs::Result<void> Simulator::AdjustStock(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const inventory::StockAdjustment& adjustment) {
  KV_TRY(Begin(c, pharmacy));
  KV_TRY(inventory::Validate(adjustment));
  sync::MutexLock lock(mu_);
  // The product id is matched exactly here, without the trimming that Lots does. An unknown
  // product and an unknown charge both end in the same not-found error.
  const auto it = state_.lots.find(adjustment.product_id);
  if (it != state_.lots.end()) {
    for (Lot& lot : it->second) {
      if (lot.charge == adjustment.charge) {
        // Replaces the amount and does not subtract: 1000 adjusted with quantity 0 becomes 0.
        lot.remaining = adjustment.quantity;
        return {};
      }
    }
  }
  return errs::Fail(apperr::NotFound("resource.not_found").Wrap(kErrLotNotKnown));
}

errs::Result<void> Simulator::SetAvailability(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const inventory::AvailabilityChange& change) {
  KV_TRY(Begin(c, pharmacy));
  KV_TRY(inventory::Validate(change));
  sync::MutexLock lock(mu_);
  for (inventory::CatalogProduct& p : state_.products) {
    if (p.id == change.product_id) {
      p.online = change.availability == inventory::Availability::kAvailable;
      // The price is written whichever way the availability goes, so taking a product offline also
      // replaces its price.
      p.vk_price_per_gram = change.price_per_gram;
      return {};
    }
  }
  return errs::Fail(apperr::NotFound("resource.not_found"));
}

errs::Result<std::vector<Order>> Simulator::LocalReservationOrders(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy) {
  KV_TRY(Begin(c, pharmacy));
  sync::MutexLock lock(mu_);
  std::vector<shop::Order> out;
  std::size_t total = 0;
  for (const shop::Order& o : state_.orders) {
    // An unknown word is neither returned nor counted.
    const orders::Status status = orders::ClassifyStatus(o.status);
    if (!status.IsKnown() || !status.ReservesStock()) continue;
    // Counting goes on past the cap so that the error can name the true total. With a cap of 40
    // and 41 reserving orders, out stops at 40, total reaches 41, and the call fails without
    // returning the partial list.
    ++total;
    if (out.size() < max_reservation_orders_) out.push_back(o);
  }
  if (total > max_reservation_orders_) {
    return errs::Fail(ReservationSetNotProvable(static_cast<std::int64_t>(max_reservation_orders_),
                                                static_cast<std::int64_t>(total)));
  }
  return out;
}

errs::Result<std::vector<Order>> Simulator::OrderSnapshots(const ctx::Context& c,
                                                           const tenant::ID& pharmacy) {
  KV_TRY(Begin(c, pharmacy));
  sync::MutexLock lock(mu_);
  return state_.orders;
}

errs::Result<std::vector<PlatformListing>> Simulator::PlatformListings(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view product_id) {
  KV_TRY(Begin(c, pharmacy));
  sync::MutexLock lock(mu_);
  // The id is used untrimmed, so " p1" finds nothing and gives an empty list, not an error.
  const auto it = state_.platforms.find(std::string(product_id));
  if (it == state_.platforms.end()) return std::vector<PlatformListing>{};
  return it->second;
}

}  // namespace kalvento::integrations::shop
