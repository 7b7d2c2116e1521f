#include "internal/domain/orders/office_rows.h"

#include <algorithm>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::orders {

errs::Result<std::vector<OfficeRow>> ReadOfficeSnapshotRows(const ctx::Context& c,
                                                            const tenant::ID& pharmacy,
                                                            OfficeReader& reader,
                                                            OfficeSnapshotReader* snapshot,
                                                            clock::Instant at) {
  if (snapshot != nullptr) return snapshot->OfficeSnapshotRows(c, pharmacy, at);
  return reader.OfficeOrders(c, pharmacy, at, OfficeFilter{});
}

bool IsOpenOfficeStatus(Status status) { return status.IsKnown() && !status.IsTerminal(); }

std::vector<OfficeRow> OpenOfficeRows(std::vector<OfficeRow> rows) {
  std::erase_if(rows, [](const OfficeRow& row) { return !IsOpenOfficeStatus(row.status); });
  return rows;
}

std::vector<OfficeRow> FilterOpenOffice(const std::vector<OfficeRow>& rows, clock::Instant now,
                                        const OfficeFilter& filter) {
  return FilterOffice(rows, now, filter,
                      [](const OfficeRow& row) { return IsOpenOfficeStatus(row.status); });
}

OfficeRow SupplementOfficeDisplay(const OfficeRow& row, const OfficeRow& supplement) {
  if (!row.shop_id.empty() && !supplement.shop_id.empty() && row.shop_id != supplement.shop_id) {
    return row;
  }
  OfficeRow out = row;
  if (!out.value_known && supplement.value_known) {
    out.value = supplement.value;
    out.value_known = true;
  }
  if (textfold::TrimSpace(out.payment_attribute).empty()) {
    out.payment_attribute = supplement.payment_attribute;
  }
  return out;
}

}  // namespace kalvento::domain::orders
