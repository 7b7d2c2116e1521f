#pragma once

// Reusing held order details in a refresh pass. Reading the lines of every
// stock-reserving order in every pass would cost one request per order, so
// a held detail counts as current when the platform's change crawl since it
// was read (or last proven) does not name its order and its status still
// matches the listing. Everything here belongs to one pass in one task.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/detail_load.h"
#include "internal/integrations/shop/order.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::shop {

// Held lines older than this are read again.
inline constexpr std::chrono::hours kReusableLinesAge{24};
// The change crawl starts this long before the earliest proof, so that a
// change the platform stamped a little late is still seen.
inline constexpr std::chrono::seconds kChangeCrawlOverlap{120};
// A change set covers at most this many pages of 50 changed orders; a
// longer one leaves the plan unusable.
inline constexpr std::int64_t kMaxChangePages = 6;
inline constexpr std::int64_t kChangePageSize = 50;
// The most missing reservation details one advance tries to read.
inline constexpr std::int64_t kMaxAdvanceReads = 40;

// The held detail rows of one pass that may stand in for a detail read.
struct DetailReuse {
  // The pass's now when reuse was proven; zero when not usable.
  clock::Instant proven_at{};
  std::map<std::string, Order, std::less<>> rows{};
  // The orders the platform reported changed since the proof's start.
  std::set<std::string, std::less<>> changed{};
  // The change crawl completed: rows and changed may be trusted.
  bool usable = false;
  // Reuse could not be proven: the crawl did not complete, or no held row
  // qualified while some carry a read time after now.
  bool unproven = false;

  // A copy of the held row for the listing row of the status, proven at
  // proven_at, when the plan is usable, the number (as it stands) is held
  // and not changed, the held row has no status change on its way and
  // shows the status's word. The held row itself is left as it is.
  std::optional<Order> Reusable(domain::orders::Status status, const Order& row) const;
  // How many of the status's listing rows will need a detail read.
  std::int64_t FreshRows(domain::orders::Status status, const std::vector<Order>& rows) const;
};

// The rows whose lines were read recently enough to be reused, by number,
// and how many held rows claim a read time after now.
struct ReusableRows {
  std::map<std::string, Order, std::less<>> rows{};
  std::int64_t future = 0;
};

// The orders changed since a time, and whether the crawl saw all of them.
struct ChangeCrawl {
  std::set<std::string, std::less<>> changed{};
  bool complete = false;
};

// How far a reservation set got: held details of all its orders.
struct ReservationReads {
  std::int64_t held = 0;
  std::int64_t total = 0;
};

// Puts the detail's held fields into the candidate's listing row; nothing
// when the listings lack the status or the row.
void AttachHeldLines(OrderListings& listings, const DetailCandidate& candidate,
                     const Order& detail);

}  // namespace kalvento::integrations::shop
