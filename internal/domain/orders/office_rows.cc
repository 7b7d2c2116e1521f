/*
 * Reads a pharmacy's office rows, narrows them to open ones, compares them and fills gaps in one
 * row from another. ReadOfficeSnapshotRows picks the source, and both open-row filters rest on
 * IsOpenOfficeStatus, so they agree on what open means. SameOfficeRow builds on SameOrder, which
 * compares the order part alone. Nothing here keeps state between calls.
 */
#include "internal/domain/orders/office_rows.h"

#include <algorithm>
#include <bit>
#include <cstdint>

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
  // The list came in by value, so erasing leaves the caller's own copy alone unless it was moved
  // in; the kept rows stay in their order.
  std::erase_if(rows, [](const OfficeRow& row) { return !IsOpenOfficeStatus(row.status); });
  return rows;
}

std::vector<OfficeRow> FilterOpenOffice(const std::vector<OfficeRow>& rows, clock::Instant now,
                                        const OfficeFilter& filter) {
  return FilterOffice(rows, now, filter,
                      [](const OfficeRow& row) { return IsOpenOfficeStatus(row.status); });
}

bool SameOrder(const Order& a, const Order& b) {
  return a.number == b.number && a.shop_id == b.shop_id &&
         a.intake_fingerprint == b.intake_fingerprint && a.status_pending == b.status_pending &&
         a.status == b.status && a.payment == b.payment && a.prescription == b.prescription &&
         a.channel == b.channel && a.delivery_method == b.delivery_method &&
         a.delivery_type == b.delivery_type && a.created_at == b.created_at;
}

bool SameOfficeRow(const OfficeRow& a, const OfficeRow& b) {
  // Both rows bind to their Order base here; the customer's names, city, value and delivery word
  // are compared only in this function.
  return SameOrder(a, b) && a.first_name == b.first_name && a.last_name == b.last_name &&
         a.city == b.city && a.value_known == b.value_known &&
         // By their bits: 0 and -0 are written apart.
         std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value) &&
         a.delivery == b.delivery && a.payment_attribute == b.payment_attribute;
}

OfficeRow SupplementOfficeDisplay(const OfficeRow& row, const OfficeRow& supplement) {
  // An empty shop id on either side does not count as a difference, so such a row is still
  // completed.
  if (!row.shop_id.empty() && !supplement.shop_id.empty() && row.shop_id != supplement.shop_id) {
    return row;
  }
  OfficeRow out = row;
  // The value and its flag change together: an unknown value beside a known 12.5 becomes a known
  // 12.5, while a known 0 stays 0.
  if (!out.value_known && supplement.value_known) {
    out.value = supplement.value;
    out.value_known = true;
  }
  // An attribute of blanks alone counts as missing; the supplement's text is copied untrimmed,
  // even when it is empty too.
  if (textfold::TrimSpace(out.payment_attribute).empty()) {
    out.payment_attribute = supplement.payment_attribute;
  }
  return out;
}

}  // namespace kalvento::domain::orders
