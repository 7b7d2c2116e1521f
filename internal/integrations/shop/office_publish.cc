// The office refreshes of the partner and the two ways what they saw is
// published into the order caches: the complete publication, when the fetch
// read the partner's own office and so every full record, and the
// observation publication otherwise. Both run under the gate's token and
// store nothing before their last step, so a failure leaves the caches as
// they were.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/office.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_office.h"
#include "internal/integrations/shop/patch.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// A fetch the caller forgot cannot have read anything.
const errs::Error kErrOfficeFetchMissing = errs::New("shop: the office fetch is missing");

// Used when two views of the office disagree; the live office read fails with the same code.
apperr::Error OfficeMismatch() { return apperr::New("order.source_mismatch"); }
apperr::Error ObservationInvalid() { return apperr::Internal(kErrSnapshotInvalid); }

// The partner's office read skips these two statuses, so the cached copies are the only ones at
// hand and have to be carried over.
bool KeptOutsideOffice(const std::string& status) {
  return status == orders::kStatusComplete.String() || status == orders::kStatusCanceled.String();
}

// For orders whose status is held as text. Unlike ParseStatus, the classification has no failure
// to pass on.
bool StatusTextReservesStock(const std::string& status) {
  return IsStockReserving(orders::ClassifyStatus(status));
}

// The first of the two shop ids that is not blank, trimmed.
std::string FirstShopID(std::string_view a, std::string_view b) {
  // For example " 12 " and "34" give "12", while "  " and " 34" give "34"; two blank ids give an
  // empty string.
  const std::string_view first = textfold::TrimSpace(a);
  return std::string(first.empty() ? textfold::TrimSpace(b) : first);
}

// Runs the fetch as the gated step of an office refresh and keeps its rows.
errs::Result<void> RunOfficeFetch(const ctx::Context& c, const OfficeFetch& fetch,
                                  OfficeRefreshResult& out) {
  if (!fetch) return errs::Fail(apperr::Internal(kErrOfficeFetchMissing));
  // Written into the caller's result, so the rows are still there if the publication that follows
  // fails.
  KV_ASSIGN_OR_RETURN(out.rows, fetch(c));
  return {};
}

// The pharmacy check and the gate around the fetch and publication of an
// office refresh; the fetched rows are kept beside the first failure.
OfficeRefreshResult GatedOfficeRefresh(
    const tenant::ID& owner, OrderMutationGate& gate, const ctx::Context& c,
    const tenant::ID& pharmacy,
    const std::function<errs::Result<void>(OfficeRefreshResult&)>& step) {
  OfficeRefreshResult out;
  // Checked ahead of the gate, so a call for another pharmacy neither waits for the token nor
  // holds it.
  if (auto owned = RequireTenant(owner, pharmacy); !owned) {
    out.err = owned.error();
    return out;
  }
  // The step fills out through a reference and reports failure through its return value; adding
  // the error here leaves rows already fetched in place.
  if (auto done = gate.Do(c, [&] { return step(out); }); !done) out.err = done.error();
  return out;
}

// The office refresh through the parts a source offers: the complete one,
// else the observation one, else the fetch alone with nothing published.
OfficeRefreshResult RefreshThrough(CompleteOfficeRefresh* complete,
                                   OfficeObservationRefresh* observer, const ctx::Context& c,
                                   const tenant::ID& pharmacy, const OfficeFetch& fetch) {
  if (complete != nullptr) return complete->RefreshCompleteOfficeOrders(c, pharmacy, fetch);
  if (observer != nullptr) return observer->RefreshOfficeOrders(c, pharmacy, fetch);
  // Nothing is stored on this path, so the fetch runs without the gate.
  OfficeRefreshResult out;
  if (auto ran = RunOfficeFetch(c, fetch, out); !ran) out.err = ran.error();
  return out;
}

}  // namespace

// The observed row acts as referee between two cached copies. If the row has shop id "s1", copies
// with "" and "s1" may be merged, while a copy with "s2" blocks the merge.
bool CanReconcileOfficeDuplicate(const std::vector<orders::OfficeRow>& rows, const Order& first,
                                 const Order& second) {
  if (first.status_pending || second.status_pending) return false;
  if (!SameOrder(first, second)) return false;
  const orders::OfficeRow* seen = nullptr;
  for (const orders::OfficeRow& row : rows) {
    if (row.number.String() == second.number && row.status.IsKnown()) {
      seen = &row;
      break;
    }
  }
  if (seen == nullptr) return false;
  // A row without a shop id has nothing to contradict either copy with.
  if (seen->shop_id.empty()) return true;
  return (first.id.empty() || first.id == seen->shop_id) &&
         (second.id.empty() || second.id == seen->shop_id);
}

// Starts from a full copy, so fields the row does not carry survive. It also serves orders seen
// for the first time, which come in as an empty order.
Order MergeOfficeObservation(const Order& order, const orders::OfficeRow& row) {
  Order out = order;
  out.number = row.number.String();
  // Taken over only when present; an empty id from the row would wipe out one that is already
  // known.
  if (!row.shop_id.empty()) out.id = row.shop_id;
  out.created_at = row.created_at;
  out.status = std::string(row.status.String());
  out.payment = std::string(row.payment.String());
  out.prescription = std::string(row.prescription.String());
  // Delivery, name and city are each held in more than one field of the order. They are set
  // together so that the fields do not drift apart.
  out.delivery_type = row.delivery;
  out.carrier.shipping_method = row.delivery;
  out.customer_name = row.FullName();
  out.customer.first_name = row.first_name;
  out.customer.last_name = row.last_name;
  out.customer.city = row.city;
  out.customer_city = row.city;
  // A value that is not finite is as good as none.
  out.value = row.value_known ? Num::Of(row.value) : Num{};
  out.payment_attribute = row.payment_attribute;
  return out;
}

// The marker is how the fetch hands full records back. It travels in the context, and
// OfficeSnapshotRows of this same office fills it if the fetch goes through there. Being shared,
// it shows here what was written during the fetch.
OfficeRefreshResult PartnerOffice::RefreshCompleteOfficeOrders(const ctx::Context& c,
                                                               const tenant::ID& pharmacy,
                                                               const OfficeFetch& fetch) {
  return GatedOfficeRefresh(
      cache_.owner(), cache_.gate(), c, pharmacy,
      [&](OfficeRefreshResult& out) -> errs::Result<void> {
        auto marker = std::make_shared<CompleteOfficeRead>();
        marker->office = this;
        marker->tenant = pharmacy;
        // Taken before the fetch, so that the time published when no snapshot is held is not later
        // than the reading itself.
        marker->at = client_.now()();
        KV_TRY(RunOfficeFetch(ctx::WithValue(c, kCompleteOfficeReadKey, marker), fetch, out));
        // Both publications run with the caller's own context.
        if (marker->complete) {
          return cache_.PublishCompleteOffice(c, pharmacy, *marker, out.rows);
        }
        // The fetch did not go through this office's full read, so there are only rows to publish
        // and no records behind them.
        return cache_.PublishOfficeObservations(c, pharmacy, out.rows);
      });
}

// Puts no marker into the context, so what the fetch saw is published as observations even if it
// read this office.
OfficeRefreshResult PartnerOffice::RefreshOfficeOrders(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       const OfficeFetch& fetch) {
  return GatedOfficeRefresh(cache_.owner(), cache_.gate(), c, pharmacy,
                            [&](OfficeRefreshResult& out) -> errs::Result<void> {
                              KV_TRY(RunOfficeFetch(c, fetch, out));
                              return cache_.PublishOfficeObservations(c, pharmacy, out.rows);
                            });
}

// Matches the rows to the full records, checks both against the caches, then builds new listings
// and a new detail snapshot and replaces them in one call. Office orders come from the fresh
// records and finished ones outside the office from the caches. Other cached orders the office no
// longer shows are dropped.
errs::Result<void> OrderCache::PublishCompleteOffice(const ctx::Context& c,
                                                     const tenant::ID& pharmacy,
                                                     const CompleteOfficeRead& marker,
                                                     const std::vector<orders::OfficeRow>& rows) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  // Rows and records are paired by position, so the counts must agree before the loop indexes the
  // details.
  if (rows.size() != marker.details.size()) return errs::Fail(OfficeMismatch());
  // The office's full records with what the fetched rows know better.
  std::vector<shop::Order> office;
  office.reserve(rows.size());
  std::map<std::string, std::size_t, std::less<>> index;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const shop::Order& record = marker.details[i];
    // The row is derived a second time from the record and compared with the fetched one. A fetch
    // that sorted, dropped or changed rows is refused here, before a value could be attached to
    // the wrong order.
    KV_ASSIGN_OR_RETURN(const orders::OfficeRow derived, OfficeRowOf(record));
    const orders::OfficeRow& row = rows[i];
    if (derived.number != row.number || derived.shop_id != row.shop_id ||
        derived.status != row.status || derived.payment != row.payment ||
        derived.prescription != row.prescription || derived.created_at != row.created_at) {
      return errs::Fail(OfficeMismatch());
    }
    shop::Order copy = record;
    // An unknown value leaves the record's own in place, whereas the payment attribute is taken
    // over unconditionally.
    if (row.value_known) copy.value = Num::Of(row.value);
    copy.payment_attribute = row.payment_attribute;
    // The current size is the position the order is about to get, and the number has to be read
    // before the copy is moved away.
    index[copy.number] = office.size();
    office.push_back(std::move(copy));
  }
  const auto in_office = [&](const shop::Order& order) -> const shop::Order* {
    auto it = index.find(order.number);
    return it == index.end() ? nullptr : &office[it->second];
  };

  // Taken before anything is read, so that an invalidation meanwhile wins.
  const std::uint64_t list_generation = lists_.GenerationOf(pharmacy);
  const std::uint64_t detail_generation = details_.GenerationOf(pharmacy);
  auto loaded = details_.Load(c, pharmacy);
  // Two layers to tell apart: a failed load is an error, while a successful one without a snapshot
  // is normal for a pharmacy that has none stored yet.
  if (!loaded) return errs::Fail(apperr::Internal(loaded.error()));
  const std::optional<OrderDetailSnapshot>& held = *loaded;
  if (held) {
    // Looks for a cached order that has an office order's number without being the same order.
    // Orders unknown to the office and absent lists pass.
    const auto check = [&](const std::optional<std::vector<shop::Order>>& list) -> bool {
      if (!list) return true;
      for (const shop::Order& order : *list) {
        const shop::Order* known = in_office(order);
        if (known != nullptr && !SameOrder(*known, order)) return false;
      }
      return true;
    };
    if (!check(held->orders) || (held->pending && !check(held->pending->orders))) {
      return errs::Fail(OfficeMismatch());
    }
  }
  // A held snapshot keeps its time, so an office refresh does not make it look fresher: one
  // fetched at 08:00 and refreshed at 09:00 is published with 08:00.
  const clock::Instant published = held ? held->fetched_at : marker.at;

  OrderListings listings;
  for (orders::Status status : orders::AllStatuses()) {
    auto cached = lists_.Read(c, pharmacy, status);
    if (!cached) return errs::Fail(apperr::Internal(cached.error()));
    // Indexing creates the entry before the skip below, so a status without a cached list is still
    // handed over as an empty listing.
    std::vector<shop::Order>& listing = listings[status.code()];
    if (!*cached) continue;
    for (shop::Order& order : **cached) {
      if (const shop::Order* known = in_office(order)) {
        // Its office record takes its place below.
        if (!SameOrder(*known, order)) return errs::Fail(OfficeMismatch());
        continue;
      }
      // Goes by the list the order was cached under. A cached order of another status that is
      // missing from the office is left out of the new listings.
      if (status == orders::kStatusComplete || status == orders::kStatusCanceled) {
        listing.push_back(std::move(order));
      }
    }
  }

  // Both lists are created empty rather than left absent, since the steps below append through
  // them. The whole office was read, so the reservation numbers are published as complete and no
  // queue is left pending.
  OrderDetailSnapshot snapshot{.orders = std::vector<shop::Order>{},
                               .reservation_numbers = std::vector<std::string>{},
                               .fetched_at = published,
                               .reservations_complete = true};
  // Only finished orders are taken from the held details. The held pending queue is not carried
  // over, because the office records below replace it.
  if (held && held->orders) {
    for (const shop::Order& order : *held->orders) {
      if (in_office(order) == nullptr && KeptOutsideOffice(order.status)) {
        snapshot.orders->push_back(order);
      }
    }
  }
  for (const shop::Order& order : office) {
    // A status that does not parse ends the publication here, before anything is stored.
    KV_ASSIGN_OR_RETURN(const orders::Status status, orders::ParseStatus(order.status));
    listings[status.code()].push_back(order);
    snapshot.orders->push_back(order);
    if (IsStockReserving(status)) snapshot.reservation_numbers->push_back(order.number);
  }
  // Takes the generations read at the start. Reading them only now would hide an invalidation that
  // came in during the loads.
  if (auto stored =
          ReplaceOrderCaches(c, pharmacy, list_generation, detail_generation, listings, snapshot);
      !stored) {
    return errs::Fail(apperr::Internal(stored.error()));
  }
  return {};
}

// Rows show less than a full order, so each is laid over what the caches already know. Cached
// listings are gathered first, held details are added, the rows are applied, and the result is
// split by status again. Orders missing from the rows are kept, unlike in the complete
// publication, because rows alone do not prove that an order has left the office.
errs::Result<void> OrderCache::PublishOfficeObservations(
    const ctx::Context& c, const tenant::ID& pharmacy, const std::vector<orders::OfficeRow>& rows) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  // Taken before anything is read, so that an invalidation meanwhile wins.
  const std::uint64_t list_generation = lists_.GenerationOf(pharmacy);
  const std::uint64_t detail_generation = details_.GenerationOf(pharmacy);
  auto loaded = details_.Load(c, pharmacy);
  if (!loaded) return errs::Fail(apperr::Internal(loaded.error()));
  const std::optional<OrderDetailSnapshot>& held = *loaded;
  const clock::Instant published = held ? held->fetched_at : now_();

  // The known orders by number; `numbers` keeps the order in which they
  // became known, which the published listings follow.
  std::map<std::string, shop::Order, std::less<>> known;
  std::vector<std::string> numbers;
  for (orders::Status status : orders::AllStatuses()) {
    auto cached = lists_.Read(c, pharmacy, status);
    if (!cached) return errs::Fail(apperr::Internal(cached.error()));
    if (!*cached) continue;
    for (shop::Order& order : **cached) {
      auto it = known.find(order.number);
      if (it == known.end()) {
        // Recorded before the order is moved into the map.
        numbers.push_back(order.number);
        known.emplace(order.number, std::move(order));
        continue;
      }
      // The same order cached under two statuses: only an observed row can
      // say which copy is current.
      const shop::Order& first = it->second;
      if (!CanReconcileOfficeDuplicate(rows, first, order)) return errs::Fail(ObservationInvalid());
      // The later copy replaces the first, but the detail fields follow the newer line read. With
      // the first read at 09:00 and this one at 08:00, the first's fields are kept; at equal times
      // this copy keeps its own.
      if (order.lines_read_at < first.lines_read_at) order = WithHeldDetailFields(order, first);
      order.id = FirstShopID(order.id, first.id);
      if (order.pharmacy_id == 0) order.pharmacy_id = first.pharmacy_id;
      // Stored last, because first refers to this very slot and is still read in the lines above.
      it->second = std::move(order);
    }
  }
  // Adds orders known only from the snapshot and brings newer detail fields to the others. Returns
  // false when one number carries two different shop ids; an empty id on either side is no
  // conflict.
  const auto take_details = [&](const std::optional<std::vector<shop::Order>>& list) -> bool {
    if (!list) return true;
    for (const shop::Order& detail : *list) {
      auto it = known.find(detail.number);
      if (it == known.end()) {
        numbers.push_back(detail.number);
        known.emplace(detail.number, detail);
        continue;
      }
      shop::Order& order = it->second;
      if (!order.id.empty() && !detail.id.empty() && order.id != detail.id) return false;
      // A negated less-than, so that equal times count as new enough: a detail from 09:00 is taken
      // over an order from 09:00, one from 08:59 is not.
      if (!(detail.lines_read_at < order.lines_read_at)) {
        order = WithHeldDetailFields(order, detail);
      }
    }
    return true;
  };
  if (held) {
    if (!take_details(held->orders)) return errs::Fail(ObservationInvalid());
    // Comes after the held orders, so at equal read times the pending copy wins. Once this has
    // passed, each pending order has an entry in known, which the queue below depends on.
    if (held->pending && !take_details(held->pending->orders))
      return errs::Fail(ObservationInvalid());
  }

  std::set<std::string, std::less<>> seen;
  for (const orders::OfficeRow& row : rows) {
    const std::string& number = row.number.String();
    // One row without a number, with an unknown status or with a repeated number refuses the whole
    // set, as a partial publication would mix observed and stale orders.
    if (number.empty() || !row.status.IsKnown() || seen.contains(number)) {
      return errs::Fail(ObservationInvalid());
    }
    auto it = known.find(number);
    if (it != known.end() && !it->second.id.empty() && !row.shop_id.empty() &&
        it->second.id != row.shop_id) {
      return errs::Fail(ObservationInvalid());
    }
    seen.insert(number);
    // An order seen for the first time goes to the end of the sequence and holds only what the row
    // shows.
    if (it == known.end()) {
      numbers.push_back(number);
      it = known.emplace(number, shop::Order{}).first;
    }
    it->second = MergeOfficeObservation(it->second, row);
  }

  // The queue lists the stock-reserving orders known so far, without claiming that there are no
  // others.
  ReservationQueueSnapshot queue{
      .orders = std::vector<shop::Order>{}, .fetched_at = published, .total_known = false};
  std::set<std::string, std::less<>> queued;
  // Orders already waiting keep their places at the front, with their current data. With A and B
  // queued before, B no longer reserving stock and C newly seen, the new queue is A, C.
  if (held && held->pending && held->pending->orders) {
    for (const shop::Order& previous : *held->pending->orders) {
      // The lookup cannot miss: take_details has entered each of these orders.
      const shop::Order& order = known.at(previous.number);
      if (StatusTextReservesStock(order.status) && queued.insert(order.number).second) {
        queue.orders->push_back(order);
      }
    }
  }
  OrderListings listings;
  // Creates an empty listing for each status, so one that has lost its last order is handed over
  // empty instead of being left out.
  for (orders::Status status : orders::AllStatuses()) listings[status.code()];
  for (const std::string& number : numbers) {
    const shop::Order& order = known.at(number);
    // Observed rows had a known status, so this mainly concerns cached orders; one unreadable text
    // stops the publication with nothing stored.
    auto status = orders::ParseStatus(order.status);
    if (!status) return errs::Fail(ObservationInvalid());
    listings[status->code()].push_back(order);
    // The insertion runs only for a reserving order and fails for one already queued, so no order
    // is queued twice.
    if (IsStockReserving(*status) && queued.insert(number).second) queue.orders->push_back(order);
  }
  // The detail lists are present but empty: what is known of the orders goes into the listings
  // and, for the reserving ones, into the pending queue. Reservations are marked incomplete
  // because rows cannot prove the whole set.
  OrderDetailSnapshot snapshot{.orders = std::vector<shop::Order>{},
                               .reservation_numbers = std::vector<std::string>{},
                               .fetched_at = published,
                               .reservations_complete = false,
                               .pending = std::move(queue)};
  return ReplaceOrderCaches(c, pharmacy, list_generation, detail_generation, listings, snapshot);
}

OfficeRefreshResult Adapters::RefreshCompleteOfficeOrders(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          const OfficeFetch& fetch) const {
  return RefreshThrough(sources_.parts.complete_office.get(),
                        sources_.parts.office_observations.get(), c, pharmacy, fetch);
}

OfficeRefreshResult Adapters::RefreshOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const OfficeFetch& fetch) const {
  // The null pointer keeps the complete refresh out, even for a source that offers it.
  return RefreshThrough(nullptr, sources_.parts.office_observations.get(), c, pharmacy, fetch);
}

}  // namespace kalvento::integrations::shop
