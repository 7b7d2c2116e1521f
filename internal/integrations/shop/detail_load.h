#pragma once

// Choosing the orders a refresh pass reads in detail: the reservation set
// (every order of a stock-reserving status, once) and a few optional extras,
// newest first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/order.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

class OrderRefreshBudget;

// The most reservation orders still needing a detail read for which a pass
// attempts a complete reservation set.
inline constexpr std::size_t kMaxNeededReservationReads = 40;
// The most optional extra orders read per pass.
inline constexpr std::int64_t kMaxOptionalDetails = 50;

// An order chosen for a detail read: the status whose list it came from,
// its position there, and the listing row.
struct DetailCandidate {
  domain::orders::Status status{};
  std::size_t index = 0;
  Order order{};
};

// The reservation set in the order found: stock-reserving statuses in
// canonical order, rows in list order, each number once. A row without a
// canonical number fails with inventory.unavailable.
errs::Result<std::vector<DetailCandidate>> ReservationCandidates(const OrderListings& listings);

// The reserved candidates followed by at most limit (clamped to 0..50)
// extras: rows of any status with a number not yet taken, those with a
// creation time first, newest first.
std::vector<DetailCandidate> DetailCandidates(const OrderListings& listings,
                                              const std::vector<DetailCandidate>& reserved,
                                              std::int64_t limit);

// data.reservations_incomplete; with the held and total counts when total
// is at least 1.
apperr::Error ReservationSetNotProvable(std::int64_t held, std::int64_t total);

// Asks the budget for one detail read: a required one may fail only with
// data.run_budget_spent or the context's error; an optional one also with
// kErrNoTimeForDetail.
errs::Result<void> AskForDetail(const ctx::Context& c, OrderRefreshBudget& budget, bool required);

}  // namespace kalvento::integrations::shop
