#pragma once

// The order change patch: a private working copy of a pharmacy's cached order
// lists and detail snapshot in which one operation prepares its change to a
// single order before storing it in one step. The caches hand out copies, so
// nothing held changes until the patch is stored.
//
// The pending mark is the status_pending flag (with the target's word in
// pending_status) set on every copy of one order the caches hold: its rows in
// the lists, its detail record and its reservation queue row. While it is
// set, a second status change of the order is refused.

#include <string_view>

#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/snapshots.h"

namespace kalvento::integrations::shop {

struct OrderStatusPatch {
  // Every status whose list was held or could be loaded; the others absent.
  OrderListings listings{};
  OrderDetailSnapshot details{};
};

// Two orders are the same order unless their numbers differ, or both shop
// ids are set and differ, or both pharmacy ids are set and differ.
bool SameOrder(const Order& a, const Order& b);

// Sets or clears the pending mark of one order; a mark records the status
// its change writes and this program as its writer, a cleared mark records
// neither.
void SetPendingMark(Order& order, bool flag, domain::orders::Status target = {});

// The token that names this running program in the marks it sets: drawn
// once per process, so a program started again on the same store does not
// take the marks of its earlier run for its own.
const std::string& ThisMarkWriter();

// Whether the order carries a mark set by a program other than this one
// (or by one that recorded no writer): its change can no longer finish here.
bool MarkOutlivedItsWriter(const Order& order);

// Sets or clears the pending mark on every copy of the order in the patch
// whose number equals the number exactly.
void MarkOrderPending(OrderStatusPatch& patch, std::string_view number, bool flag,
                      domain::orders::Status target = {});

// Puts a changed order into the patch in place of its old copies: it leaves
// the list it was in and becomes the last row of the list of its status (a
// status word none of the twelve stands for goes to a list that is never
// stored); a complete reservation set takes its detail record and gains or
// loses its number as its status reserves stock or not (an unknown status
// takes it out of the set); a held reservation queue keeps a row for it only
// while its known status reserves stock.
void ReplaceChangedOrder(OrderStatusPatch& patch, const Order& order);

}  // namespace kalvento::integrations::shop
