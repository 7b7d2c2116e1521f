/*
 * Completes office rows and room orders with values from a second source. The two snapshot methods
 * and the inbox of EnrichedOffice meet in OfficeSnapshotWithDisplay, which reads the primary rows
 * first and asks the supplement only when the options and the rows call for it. RoomDisplayValues
 * works apart from that path: it reads its own source, then fills gaps from the office cache.
 */
#include "internal/integrations/office/display.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/enrichment/enrichment.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::office {

namespace orders = domain::orders;
namespace stations = domain::stations;

namespace {

// One row with an unknown value or a blank attribute makes the whole list incomplete; an empty
// list is complete. Trimming means an attribute of two spaces counts as blank.
bool Complete(const std::vector<orders::OfficeRow>& rows) {
  for (const orders::OfficeRow& row : rows) {
    if (!row.value_known || textfold::TrimSpace(row.payment_attribute).empty()) return false;
  }
  return true;
}

std::optional<std::string> NumberKey(const orders::OfficeRow& row) {
  if (row.number.IsZero()) return std::nullopt;
  return row.number.String();
}

}  // namespace

errs::Result<orders::OfficeDisplayRead> EnrichedOffice::OfficeSnapshotWithDisplay(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) {
  if (!options_.primary) return errs::Fail(apperr::New("internal.unavailable"));
  orders::OfficeDisplayRead read;
  KV_ASSIGN_OR_RETURN(read.rows, orders::ReadOfficeSnapshotRows(c, pharmacy, *options_.primary,
                                                                options_.primary_snapshot, at));
  // This and the two early returns below leave display_rows empty and the primary rows as they
  // were read.
  if (!options_.supplement) return read;
  if (options_.shop_mode) {
    KV_ASSIGN_OR_RETURN(const shop::Mode mode, options_.shop_mode(c, pharmacy));
    if (mode != shop::Mode::kPartnerAPI) return read;
  }
  if (Complete(read.rows) && !options_.include_rooms) return read;

  // Has to come before the read, which could otherwise serve rows the supplement still holds. A
  // failure here or in the read fails the whole call, although the primary rows are already in
  // hand.
  KV_TRY(options_.supplement->InvalidateOffice(c, pharmacy));
  if (options_.include_rooms && options_.supplement_rows != nullptr) {
    KV_ASSIGN_OR_RETURN(read.display_rows,
                        options_.supplement_rows->OfficeDisplaySnapshotRows(c, pharmacy, at));
  } else {
    KV_ASSIGN_OR_RETURN(read.display_rows,
                        options_.supplement->OfficeSnapshotRows(c, pharmacy, at));
  }
  if (errs::Error ended = c.Err()) return errs::Fail(ended);

  const auto joined = enrichment::Join(read.rows, read.display_rows, NumberKey, NumberKey,
                                       orders::SupplementOfficeDisplay);
  // Writes back by index, so this relies on Join keeping the order of read.rows and returning no
  // more entries than it has.
  for (std::size_t i = 0; i < joined.size(); ++i) read.rows[i] = joined[i].value;
  return read;
}

errs::Result<std::vector<orders::OfficeRow>> EnrichedOffice::OfficeSnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) {
  KV_ASSIGN_OR_RETURN(orders::OfficeDisplayRead read, OfficeSnapshotWithDisplay(c, pharmacy, at));
  return std::move(read.rows);
}

errs::Result<std::vector<orders::OfficeRow>> EnrichedOffice::OfficeOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
    const orders::OfficeFilter& filter) {
  KV_ASSIGN_OR_RETURN(orders::OfficeDisplayRead read, OfficeSnapshotWithDisplay(c, pharmacy, now));
  return orders::FilterOffice(orders::OpenOfficeRows(std::move(read.rows)), now, filter);
}

errs::Result<std::vector<stations::Order>> RoomDisplayValues::RoomOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, stations::Room room,
    const std::vector<orders::Status>& statuses) {
  if (!source_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(std::vector<stations::Order> out,
                      source_->RoomOrders(c, pharmacy, room, statuses));
  if (!office_) return out;
  auto cached = office_->RoomDisplayRows(c, pharmacy);
  if (!cached) {
    // A cold cache is the one failure tolerated; other cache errors discard the orders already
    // read.
    if (apperr::HasCode(cached.error(), "data.snapshot_cold")) return out;
    return errs::Fail(cached.error());
  }
  std::unordered_map<std::string, const orders::OfficeRow*> by_number;
  // The map points into cached, which must stay alive and unchanged until the loop below ends.
  for (const orders::OfficeRow& row : *cached) by_number[row.number.String()] = &row;
  for (stations::Order& order : out) {
    auto it = by_number.find(order.number);
    if (it == by_number.end()) continue;
    const orders::OfficeRow& row = *it->second;
    // An order with an id needs an exact match, so "id-A-3" against a row with an empty shop_id is
    // skipped.
    if (!order.id.empty() && order.id != row.shop_id) continue;
    if (!order.value_known && row.value_known) {
      order.value = row.value;
      order.value_known = true;
    }
    // Decided apart from the value, and without trimming, so an attribute of spaces stays.
    if (order.payment_attribute.empty()) order.payment_attribute = row.payment_attribute;
  }
  return out;
}

}  // namespace kalvento::integrations::office
