#pragma once

// A filtered query of a pharmacy's partner orders: the filter the partner
// API applies to its order listing, the query parameters it is sent as, and
// the local test every returned order must pass. The page walk itself is
// PartnerClient::FilteredOrders; a query either returns every matching order
// or fails, never a partial or unfiltered list.

#include <cstdint>
#include <string>

#include "internal/integrations/shop/order.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {

// The orders a filtered listing page holds at most, and the pages one query
// walks at most.
inline constexpr std::int64_t kFilteredPageSize = 50;
inline constexpr std::int64_t kMaxFilteredPages = 60;

// Every text is compared byte for byte; an empty text or a zero time is no
// criterion.
struct PartnerOrderFilter {
  clock::Instant created_from{};  // inclusive
  clock::Instant created_to{};    // inclusive
  // Sent to the platform only: the local test cannot see an order's last
  // update.
  clock::Instant updated_since{};
  std::string reservation_status{};  // one of the twelve status names
  // "paid", "unpaid", "cancelled" or "initiated".
  std::string payment_status{};
  std::string prescription_status{};  // "open" or "received"

  // The parameters of the filter and "pageSize", without "page". Inverted
  // bounds are validation.malformed before anything else; an unknown status
  // name is the domain's own order.status_unknown error carrying the text; a
  // payment or prescription word not accepted is validation.malformed.
  errs::Result<urlx::Values> Query() const;
  // Whether the order fits: an order without a creation time fits no bound.
  bool Matches(const Order& order) const;
};

}  // namespace kalvento::integrations::shop
