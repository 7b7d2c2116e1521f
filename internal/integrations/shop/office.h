#pragma once

// The pharmacy's office as the partner reads and publishes it: the office
// statuses, the budget of one office read, and the pieces of the office
// observation publication that do not need the partner.

#include <chrono>
#include <cstdint>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/partner.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

// One office read may spend more than a refresh run: it reads every office
// status and every listed order in full.
inline constexpr std::int64_t kOfficeMaxRequests = 240;
inline constexpr std::chrono::seconds kOfficeDeadline{300};

// The statuses the office lists, in code order: every status but complete.
// The partner's office read also passes over canceled.
std::vector<domain::orders::Status> OfficeStatuses();

// An order refresh budget with the office's request cap and deadline.
OrderRefreshBudget NewOfficeRefreshBudget(WaitFunc pace, clock::NowFunc clock,
                                          shoprate::Ledger* rate);

// The office row of each order, in order; the first refusal of OfficeRowOf
// is returned and no rows are.
errs::Result<std::vector<domain::orders::OfficeRow>> OfficeRowsOf(const std::vector<Order>& orders);

// Whether two cached copies of one order listed under two statuses may be
// merged: neither is marked pending, they are the same order, and the first
// row of their number with a known status does not contradict either shop
// id.
bool CanReconcileOfficeDuplicate(const std::vector<domain::orders::OfficeRow>& rows,
                                 const Order& first, const Order& second);

// The order with what an office row shows taken over: number, shop id (when
// the row has one), creation time, status, payment, prescription, delivery,
// customer names and city, value (unknown unless known and finite) and
// payment attribute. Everything else, the pending mark and the lines
// included, stays the order's.
Order MergeOfficeObservation(const Order& order, const domain::orders::OfficeRow& row);

}  // namespace kalvento::integrations::shop
