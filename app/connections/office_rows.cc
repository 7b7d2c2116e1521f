/*
 * Chooses how a reader's rows are fetched, narrows them to open orders and fills display gaps in
 * one row from a second row for the same order.
 */
#include "app/connections/office_rows.h"

#include <algorithm>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::app::connections {

namespace orders = domain::orders;

errs::Result<std::vector<orders::OfficeRow>> ReadOfficeSnapshotRows(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    orders::OfficeReader& reader,
                                                                    clock::Instant at) {
  if (auto* snapshot = dynamic_cast<OfficeSnapshotReader*>(&reader)) {
    return snapshot->OfficeSnapshotRows(c, pharmacy, at);
  }
  return reader.OfficeOrders(c, pharmacy, at, orders::OfficeFilter{});
}

// An unknown status counts as not open, so OpenOfficeRows drops such rows along with the finished
// ones.
bool IsOpenOfficeStatus(orders::Status status) { return status.IsKnown() && !status.IsTerminal(); }

std::vector<orders::OfficeRow> OpenOfficeRows(std::vector<orders::OfficeRow> rows) {
  std::erase_if(rows, [](const orders::OfficeRow& row) { return !IsOpenOfficeStatus(row.status); });
  return rows;
}

orders::OfficeRow SupplementOfficeDisplay(const orders::OfficeRow& row,
                                          const orders::OfficeRow& supplement) {
  // Two different non-empty shop ids, say 7 and 8, leave the row untouched. An id missing on
  // either side does not block the filling.
  if (!row.shop_id.empty() && !supplement.shop_id.empty() && row.shop_id != supplement.shop_id) {
    return row;
  }
  orders::OfficeRow out = row;
  // Value and flag move together, and a value already known is kept.
  if (!out.value_known && supplement.value_known) {
    out.value = supplement.value;
    out.value_known = true;
  }
  if (textfold::TrimSpace(out.payment_attribute).empty()) {
    out.payment_attribute = supplement.payment_attribute;
  }
  return out;
}

}  // namespace kalvento::app::connections
