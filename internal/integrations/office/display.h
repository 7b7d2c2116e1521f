#pragma once

// The office display values: office rows read through the partner API may
// lack the order value or the payment attribute, so before the office cache
// stores them they are completed from the pharmacy dashboard's own office
// rows (the enriched office reader); the room views take the same values
// from the cached rows (the room display values); and the cache's reload
// runs inside the shop's office refresh.

#include <functional>
#include <memory>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/stations/room_orders.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/office_refresh.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::office {

// The dashboard transport as the source of office display rows.
class OfficeDisplaySnapshot {
 public:
  virtual ~OfficeDisplaySnapshot() = default;
  // Drops the held office rows so that the next read is fresh.
  virtual errs::Result<void> InvalidateOffice(const ctx::Context& c,
                                              const tenant::ID& pharmacy) = 0;
  virtual errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) = 0;
};

// Optional capability of a display snapshot: the dashboard's full display
// view, read afresh.
class OfficeDisplayRowsReader {
 public:
  virtual ~OfficeDisplayRowsReader() = default;
  virtual errs::Result<std::vector<domain::orders::OfficeRow>> OfficeDisplaySnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) = 0;
};

// A dashboard transport's office reads (InvalidateOffice,
// OfficeSnapshotRows and OfficeDisplaySnapshotRows of the shop's interim
// transport or of the set-up's) as a display snapshot.
template <class Transport>
class OfficeDisplayOf final : public OfficeDisplaySnapshot, public OfficeDisplayRowsReader {
 public:
  explicit OfficeDisplayOf(std::shared_ptr<Transport> transport)
      : transport_(std::move(transport)) {}
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy) override {
    return transport_->InvalidateOffice(c, pharmacy);
  }
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override {
    return transport_->OfficeSnapshotRows(c, pharmacy, at);
  }
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeDisplaySnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override {
    return transport_->OfficeDisplaySnapshotRows(c, pharmacy, at);
  }

 private:
  const std::shared_ptr<Transport> transport_;
};

// The shop mode of the pharmacy's bound configuration.
using ShopModeFunc =
    std::function<errs::Result<shop::Mode>(const ctx::Context&, const tenant::ID&)>;

struct EnrichedOfficeOptions {
  // The shop's office reader.
  std::shared_ptr<domain::orders::OfficeReader> primary{};
  // Its whole list at an instant, into primary's object; absent: its inbox
  // with an empty filter.
  domain::orders::OfficeSnapshotReader* primary_snapshot = nullptr;
  // The dashboard transport.
  std::shared_ptr<OfficeDisplaySnapshot> supplement{};
  // Its full display view, into supplement's object; absent: none.
  OfficeDisplayRowsReader* supplement_rows = nullptr;
  // Optional: without it every shop counts as partner-api.
  ShopModeFunc shop_mode{};
  // A room order reader is wired: the display rows are always read, the
  // full display view where supplement_rows is named.
  bool include_rooms = false;
};

// The shop's office rows completed from the dashboard's. The dashboard is
// read only for a partner-api shop, and only when a row lacks its value or
// payment attribute or room orders are wired.
class EnrichedOffice final : public domain::orders::OfficeReader,
                             public domain::orders::OfficeSnapshotReader,
                             public domain::orders::OfficeDisplayReader {
 public:
  explicit EnrichedOffice(EnrichedOfficeOptions options) : options_(std::move(options)) {}

  // The enriched rows of a known, open status that pass the filter.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
      const domain::orders::OfficeFilter& filter) override;
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override;
  // A row pairs with the display row of its number only when the number is
  // on one row and one display row; others keep their own values.
  errs::Result<domain::orders::OfficeDisplayRead> OfficeSnapshotWithDisplay(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override;

 private:
  const EnrichedOfficeOptions options_;
};

// The room orders with the values the office cache keeps for them: an
// unknown value and an empty payment attribute are taken from the cached
// row of the same number unless the shop ids differ. A cold cache leaves
// the orders as the shop gave them.
class RoomDisplayValues final : public domain::stations::RoomOrderReader {
 public:
  RoomDisplayValues(std::shared_ptr<domain::stations::RoomOrderReader> source,
                    std::shared_ptr<PersistentOfficeCache> office)
      : source_(std::move(source)), office_(std::move(office)) {}

  errs::Result<std::vector<domain::stations::Order>> RoomOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::stations::Room room,
      const std::vector<domain::orders::Status>& statuses) override;

 private:
  const std::shared_ptr<domain::stations::RoomOrderReader> source_;
  const std::shared_ptr<PersistentOfficeCache> office_;
};

}  // namespace kalvento::integrations::office
