#pragma once

// The persistent office cache: the last complete office list of each
// pharmacy, kept as one stored document, from which the office inbox, the
// room display values and the office delivery options are answered. The
// platform is never read on the request path; the document changes only by
// a whole reload, by the single-order refresh after a prescription
// assignment, and by the order changes the shop's write-back announces.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/services.h"
#include "internal/integrations/office/shop_order_read.h"
#include "internal/integrations/shop/office_refresh.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/contextlock/keyed.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/office/document.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::integrations::office {

// The stored document and its parts keep their names here.
using repository::office::kOfficeCacheCollection;
using repository::office::kOfficeDocumentID;
using repository::office::MergeObservedDeliveryOptions;
using repository::office::ObservedDeliveryOptions;
using repository::office::OfficeRowOf;
using repository::office::StoredDeliveryOption;
using repository::office::StoredOfficeRow;
using repository::office::StoredOfficeSnapshot;
using repository::office::StoredRowOf;

// Runs a reload as the loader of the shop's office refresh.
using OfficeRoomsRefresh = std::function<errs::Result<std::vector<domain::orders::OfficeRow>>(
    const ctx::Context&, const tenant::ID&, const shop::OfficeFetch&)>;
// The delivery source digest of a pharmacy, as text.
using OfficeDeliverySource =
    std::function<errs::Result<std::string>(const ctx::Context&, const tenant::ID&)>;
struct OfficeCacheOptions {
  std::shared_ptr<store::Store> store{};
  // The read cache store is layered over (named by whoever layered it),
  // where the decoded document is kept with the store's copies and a write
  // hands over what it stored; null: none, every read decodes.
  repository::readcache::Cache* copies = nullptr;
  // The reader the cache is filled from.
  std::shared_ptr<domain::orders::OfficeReader> upstream{};
  // Its enriched read, else its unfiltered one, is taken where named, each
  // into upstream's object; absent both: its inbox with an empty filter.
  domain::orders::OfficeSnapshotReader* upstream_snapshot = nullptr;
  domain::orders::OfficeDisplayReader* upstream_display = nullptr;
  // The upstream's own invalidation, called before every reload.
  std::shared_ptr<domain::orders::OfficeRefresher> invalidate{};
  clock::NowFunc now{};
  // The pharmacy's zone: the order-history window counts its calendar days.
  const date::time_zone* zone = nullptr;
  // Optional.
  OfficeRoomsRefresh refresh_rooms{};
  // Optional: without it the digest is the empty text.
  OfficeDeliverySource delivery_source{};
  // Tests only: called with the step's name just before each write of the
  // document ("replace", "refresh", "observe"), inside the write's
  // transaction where it has one.
  std::function<void(std::string_view)> before_write{};
};

class PersistentOfficeCache final : public domain::orders::OfficeReader,
                                    public domain::orders::OfficeRefresher,
                                    public domain::orders::DeliveryOptionsReader,
                                    public domain::orders::SharedOfficeReader,
                                    public domain::orders::OfficeSnapshotReader,
                                    public shop::OrderChangeObserver {
 public:
  explicit PersistentOfficeCache(OfficeCacheOptions options)
      : options_(std::move(options)),
        upstream_(options_.upstream),
        invalidate_(options_.invalidate) {}

  // The office inbox: the stored rows of a known, open status that pass the
  // filter at the instant. A pharmacy whose document does not exist yet is
  // data.snapshot_cold.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
      const domain::orders::OfficeFilter& filter) override;
  // Every stored row as decoded, shared between requests.
  errs::Result<std::shared_ptr<const std::vector<domain::orders::OfficeRow>>> SharedOfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Every stored row; the instant is not used.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override;
  // The stored rows, then each display row whose number is not among them
  // and occurs once among the display rows.
  errs::Result<std::vector<domain::orders::OfficeRow>> RoomDisplayRows(const ctx::Context& c,
                                                                       const tenant::ID& pharmacy);
  // The time of the last reload; none when there is no document or it was
  // never reloaded.
  errs::Result<std::vector<clock::Instant>> OfficeFetchTimes(const ctx::Context& c,
                                                             const tenant::ID& pharmacy);
  // The options observed while the delivery source stays the one the
  // document was read under; none otherwise and without a document.
  errs::Result<std::vector<domain::orders::DeliveryOption>> DeliveryOptions(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // The same options, worked out once for each decoded document and shared
  // with it.
  errs::Result<std::shared_ptr<const std::vector<domain::orders::DeliveryOption>>>
  SharedDeliveryOptions(const ctx::Context& c, const tenant::ID& pharmacy) override;

  // Reloads the office from the upstream and replaces the document,
  // keeping pending marks the platform does not yet contradict. A delivery
  // source that changes during the read is order.source_mismatch and the
  // document stays as it was.
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Re-reads one order after a prescription assignment and puts its row at
  // the end (or removes it when it is closed or older than the pharmacy's
  // window). Changes only an existing, reloaded document, never a row with
  // a pending write; a concurrent write makes it fail with the store's
  // version conflict.
  errs::Result<void> RefreshAssignedOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                          std::string_view number, const ShopOrderRead& reader,
                                          std::int64_t history_days);
  // Patches the document with one order the shop marked pending or
  // confirmed. A second pending mark for a row is
  // resource.precondition_failed.
  errs::Result<void> ObserveOrderChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                        const shop::Order& order) override;

 private:
  enum class ReadMode { kRows, kRoomDisplay };
  // The rows of a stored document as the readers convert them, kept per
  // pharmacy with the row version they came from: every inbox request reads
  // the document, and decoding a few thousand rows costs far more than the
  // read.
  struct Decoded {
    std::int64_t version = 0;
    clock::Instant created_at{};
    clock::Instant updated_at{};
    std::shared_ptr<const StoredOfficeSnapshot> snapshot;
    // Null when a stored row does not convert; rows_error says why.
    std::shared_ptr<const std::vector<domain::orders::OfficeRow>> rows;
    std::shared_ptr<const std::vector<domain::orders::OfficeRow>> room_display;
    // The delivery options the snapshot observed.
    std::shared_ptr<const std::vector<domain::orders::DeliveryOption>> delivery_options;
    errs::Error rows_error;
    // Where the rows lie in the text this process wrote under the version;
    // null for a document read.
    std::shared_ptr<const repository::office::OfficeLayout> layout;
  };
  // A read or decode failure; decode tells which.
  struct DecodeFailure {
    errs::Error err;
    bool decode = false;
  };
  // The name the decoded document is kept under with the store's copies.
  static constexpr std::string_view kDecodedName = "decoded";
  // The stored document as decoded, nothing when there is none: kept with
  // the store's copies where it has them (and then handed out as kept, not
  // copied), else read. Requests that miss the kept copy together wait for
  // one read. Never null.
  using SharedDecoded = std::shared_ptr<const std::optional<Decoded>>;
  std::expected<SharedDecoded, DecodeFailure> DecodeRows(const ctx::Context& c,
                                                         const tenant::ID& pharmacy);
  // The decoded form of a snapshot stored under the record's version; the
  // rows previous decoded as they are stored there are taken from it.
  static Decoded DecodedOf(const store::Record& record,
                           std::shared_ptr<const StoredOfficeSnapshot> snapshot,
                           const Decoded* previous, const repository::office::KeptRows* kept);
  // A decoded snapshot with where its rows lie in the stored text (null
  // when this process did not write that text).
  struct Kept {
    std::shared_ptr<const StoredOfficeSnapshot> snapshot;
    std::shared_ptr<const repository::office::OfficeLayout> layout;
  };
  // The kept decoded snapshot when it is the one stored under the record's
  // version, else null.
  Kept KeptSnapshot(const tenant::ID& pharmacy, const store::Record& record);
  // Keeps what this process just wrote over `before`, so that the next
  // read need not decode it again; the decoded document.
  Decoded KeepWritten(const tenant::ID& pharmacy, const store::Record& written,
                      std::shared_ptr<const StoredOfficeSnapshot> before,
                      std::shared_ptr<const StoredOfficeSnapshot> snapshot,
                      const repository::office::KeptRows& unchanged,
                      std::shared_ptr<const repository::office::OfficeLayout> layout);
  // The stored document for a write: decoded, or the kept decoded snapshot
  // of the same version; the record as read (for the write's read).
  struct ReadForWrite {
    Kept decoded;
    store::Record record;
  };
  errs::Result<std::optional<ReadForWrite>> LoadForWrite(const ctx::Context& c,
                                                         store::Documents& documents,
                                                         const tenant::ID& pharmacy);
  // The document read from the store and decoded (or the decoded rows of
  // the same row version).
  std::expected<std::optional<Decoded>, DecodeFailure> DecodeStored(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy);
  // The decoded rows themselves, shared with the kept document.
  errs::Result<std::shared_ptr<const std::vector<domain::orders::OfficeRow>>> SharedOfficeRows(
      const ctx::Context& c, const tenant::ID& pharmacy, ReadMode mode);
  errs::Result<std::vector<domain::orders::OfficeRow>> ReadOfficeRows(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy,
                                                                      ReadMode mode);
  errs::Result<std::vector<domain::orders::OfficeRow>> Reload(const ctx::Context& c,
                                                              const tenant::ID& pharmacy)
      KV_REQUIRES(mu_);
  errs::Result<void> Replace(const ctx::Context& c, const tenant::ID& pharmacy,
                             const std::vector<domain::orders::OfficeRow>& rows,
                             const std::vector<domain::orders::OfficeRow>& display_rows,
                             const std::string& digest);
  errs::Result<std::string> Digest(const ctx::Context& c, const tenant::ID& pharmacy) const;
  void BeforeWrite(std::string_view step) const;

  const OfficeCacheOptions options_;
  // Serialises reloads and single-order refreshes of every pharmacy; reads
  // and observations take no lock (observations write in a transaction
  // against the version they read).
  contextlock::Mutex mu_;
  // The upstream and its invalidation, called only by a reload.
  const std::shared_ptr<domain::orders::OfficeReader> upstream_ KV_GUARDED_BY(mu_);
  const std::shared_ptr<domain::orders::OfficeRefresher> invalidate_ KV_GUARDED_BY(mu_);
  sync::Mutex decoded_mu_;
  std::unordered_map<tenant::ID, Decoded> decoded_ KV_GUARDED_BY(decoded_mu_);
  // One read of a pharmacy's document at a time when the kept copy is gone.
  contextlock::KeyedMutex reads_;
};

}  // namespace kalvento::integrations::office
