/*
 * Chooses the partner orders that one refresh pass reads in detail and gathers them into a
 * snapshot. LoadDetailSnapshot derives the reservation set from the listings, counts the orders in
 * it without a reusable detail, and fails early when the budget cannot cover them. Otherwise it
 * appends optional extras behind the reserved orders and walks the list in that order, so required
 * reads draw on the budget first. Details are also merged back into the caller's listings, which
 * therefore change while the pass runs.
 */
#include "internal/integrations/shop/detail_load.h"

#include <algorithm>
#include <set>
#include <string>

#include "internal/domain/orders/source.h"
#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_refresh.h"
#include "internal/integrations/shop/reuse.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/kernel/apperr/params.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

// Walks the status list instead of the map, so the result does not depend on the map's own order.
// A number listed under two reserving statuses keeps the first status and index, and these later
// decide which list receives its lines.
errs::Result<std::vector<DetailCandidate>> ReservationCandidates(const OrderListings& listings) {
  std::vector<DetailCandidate> out;
  std::set<std::string, std::less<>> taken;
  for (orders::Status status : orders::AllStatuses()) {
    if (!IsStockReserving(status)) continue;
    auto it = listings.find(status.code());
    if (it == listings.end()) continue;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      const Order& row = it->second[i];
      // One bad number fails the whole set. Skipping the row would leave a reservation out of a
      // set that claims to be complete.
      if (!IsCanonicalOrderNumber(row.number)) {
        return errs::Fail(apperr::New("inventory.unavailable"));
      }
      if (!taken.insert(row.number).second) continue;
      // The index counts skipped duplicates too, because it must address the row in the listing:
      // for A-1, A-1, A-2 the last candidate gets index 2, not 1.
      out.push_back({.status = status, .index = i, .order = row});
    }
  }
  return out;
}

std::vector<DetailCandidate> DetailCandidates(const OrderListings& listings,
                                              const std::vector<DetailCandidate>& reserved,
                                              std::int64_t limit) {
  std::vector<DetailCandidate> out = reserved;
  std::set<std::string, std::less<>> taken;
  // Seeding the set with the reserved numbers keeps a reserved order from coming back as an extra
  // under another status.
  for (const DetailCandidate& c : reserved) taken.insert(c.order.number);
  std::vector<DetailCandidate> extras;
  for (orders::Status status : orders::AllStatuses()) {
    auto it = listings.find(status.code());
    if (it == listings.end()) continue;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      const Order& row = it->second[i];
      // Unlike in the reservation set, an empty number is passed over here without an error.
      if (row.number.empty() || !taken.insert(row.number).second) continue;
      extras.push_back({.status = status, .index = i, .order = row});
    }
  }
  // Two undated rows compare as equal, and the stable sort then leaves them in status and list
  // order.
  std::stable_sort(extras.begin(), extras.end(),
                   [](const DetailCandidate& a, const DetailCandidate& b) {
                     const bool a_dated = !clock::IsZero(a.order.created_at);
                     const bool b_dated = !clock::IsZero(b.order.created_at);
                     if (a_dated != b_dated) return a_dated;
                     return a_dated && b.order.created_at < a.order.created_at;
                   });
  // The clamp has to come before the cast, since a negative limit would turn into a huge unsigned
  // size.
  const std::size_t keep =
      static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, kMaxOptionalDetails));
  if (extras.size() > keep) extras.resize(keep);
  out.insert(out.end(), std::make_move_iterator(extras.begin()),
             std::make_move_iterator(extras.end()));
  return out;
}

apperr::Error ReservationSetNotProvable(std::int64_t held, std::int64_t total) {
  apperr::Error fault = apperr::New("data.reservations_incomplete");
  if (total < 1) return fault;
  return fault.WithParams(
      apperr::MustParams({{"reservationsHeld", held}, {"reservationsTotal", total}}));
}

errs::Result<void> AskForDetail(const ctx::Context& c, OrderRefreshBudget& budget, bool required) {
  return required ? budget.BeforeRequest(c) : budget.BeforeOptionalDetail(c);
}

namespace {

// The candidate's listing row after the merge; the candidate's own row when
// the listings no longer hold it.
Order MergedRow(OrderListings& listings, const DetailCandidate& candidate, const Order& detail) {
  // The merge runs before the lookup so that the row returned below already carries the held
  // lines.
  AttachHeldLines(listings, candidate, detail);
  auto it = listings.find(candidate.status.code());
  if (it == listings.end() || candidate.index >= it->second.size()) {
    return WithHeldDetailFields(candidate.order, detail);
  }
  return it->second[candidate.index];
}

}  // namespace

// The listings may be changed even when this fails. Running out of time for an extra still returns
// a snapshot, while any other failed read returns only the error.
errs::Result<OrderDetailSnapshot> PartnerRefresh::LoadDetailSnapshot(
    const ctx::Context& c, const tenant::ID& pharmacy, OrderListings& listings,
    clock::Instant fetched_at, OrderRefreshBudget& budget, const DetailReuse& reuse,
    bool optional) {
  KV_TRY(RequireTenant(cache_.owner(), pharmacy));
  KV_ASSIGN_OR_RETURN(std::vector<DetailCandidate> reserved, ReservationCandidates(listings));
  const auto needed = static_cast<std::int64_t>(
      std::count_if(reserved.begin(), reserved.end(), [&](const DetailCandidate& candidate) {
        return !reuse.Reusable(candidate.status, candidate.order);
      }));
  // All three limits must hold: 41 needed reads fail even with a large budget, and 12 needed reads
  // fail when 11 remain.
  if (needed > static_cast<std::int64_t>(kMaxNeededReservationReads) ||
      needed > budget.Remaining() || !budget.Affords(needed)) {
    // Whatever can be read now is kept in the listings for the salvage.
    const ReservationReads reads =
        AdvanceReservationReads(c, pharmacy, listings, reserved, reuse, budget);
    return errs::Fail(ReservationSetNotProvable(reads.held, reads.total));
  }
  // Cannot be negative, because the check above ensured that needed is at most what remains. With
  // 30 remaining and 12 needed, 18 extras are asked for.
  const std::int64_t extras = optional ? budget.Remaining() - needed : 0;
  const std::vector<DetailCandidate> candidates = DetailCandidates(listings, reserved, extras);

  OrderDetailSnapshot out{.orders = std::vector<shop::Order>{},
                          .reservation_numbers = std::vector<std::string>{},
                          .fetched_at = fetched_at,
                          .reservations_complete = true};
  for (const DetailCandidate& candidate : reserved) {
    out.reservation_numbers->push_back(candidate.order.number);
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const DetailCandidate& candidate = candidates[i];
    // DetailCandidates puts the reserved orders first, so the position alone tells required from
    // optional.
    const bool required = i < reserved.size();
    if (required) {
      if (auto held = reuse.Reusable(candidate.status, candidate.order)) {
        out.orders->push_back(MergedRow(listings, candidate, *held));
        continue;
      }
    }
    if (auto asked = AskForDetail(c, budget, required); !asked) {
      // The reserved orders come first in the list, so they are already in the snapshot when an
      // extra runs out of time.
      if (errs::Is(asked.error(), kErrNoTimeForDetail)) break;
      return errs::Fail(asked.error());
    }
    auto detail = client_.Order(c, pharmacy, candidate.order.number);
    if (!detail) {
      if (errs::Is(detail.error(), kErrOrderNotKnown) ||
          errs::Is(detail.error(), domain::orders::kErrNotFound)) {
        // An order that was listed but is unknown when read is treated like the status change
        // below: listing and detail disagree.
        return errs::Fail(apperr::New("inventory.unavailable").Wrap(detail.error()));
      }
      return errs::Fail(detail.error());
    }
    // A detail that moved to another status than its list makes the
    // listings inconsistent; the next pass reads both again.
    if (detail->status != candidate.status.String()) {
      return errs::Fail(apperr::New("inventory.unavailable"));
    }
    // Stamped before the detail is copied, so the snapshot and the merge into the listings both
    // get the same read time.
    detail->lines_read_at = client_.now()();
    out.orders->push_back(*detail);
    AttachHeldLines(listings, candidate, *detail);
  }
  return out;
}

}  // namespace kalvento::integrations::shop
