#include "internal/integrations/office/cache.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/domain/workflow/policy.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/interim.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/readcache/cache.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::integrations::office {

namespace orders = domain::orders;
using repository::office::CarryPending;
using repository::office::EncodeOffice;
using repository::office::kEncodeRow;
using repository::office::KeptRows;
using repository::office::LoadedOffice;
using repository::office::LoadOffice;
using repository::office::OfficeCollection;
using repository::office::OfficeLayout;
using repository::office::StoredKnownRows;
using repository::office::StoredOptionsOf;

namespace {

errs::Error OfficeFault(apperr::Code code) { return apperr::New(code); }

// The rows with one changed order applied (see ObserveOrderChange); kept
// gets, for each row, the index of the row it copies unchanged.
errs::Result<std::vector<StoredOfficeRow>> PatchOfficeMutation(
    const std::vector<StoredOfficeRow>& rows, bool add, const orders::OrderNumber& number,
    const shop::Order& order, std::vector<std::size_t>& kept) {
  std::vector<StoredOfficeRow> out;
  out.reserve(rows.size() + 1);
  kept.clear();
  kept.reserve(rows.size() + 1);
  bool found = false;
  const std::string wanted = number.String();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StoredOfficeRow& row = rows[i];
    if (row.order_number != wanted) {
      out.push_back(row);
      kept.push_back(i);
      continue;
    }
    if (found) return errs::Fail(OfficeFault("order.source_mismatch"));
    found = true;
    if (!row.shop_id.empty() && !order.id.empty() && row.shop_id != order.id) {
      return errs::Fail(OfficeFault("order.source_mismatch"));
    }
    if (order.status_pending) {
      // A mark of a program that has since ended is taken over by the change
      // that repeats its write.
      if (row.status_pending && row.pending_writer == order.pending_writer) {
        return errs::Fail(OfficeFault("resource.precondition_failed"));
      }
      StoredOfficeRow marked = row;
      marked.status_pending = true;
      marked.pending_writer = order.pending_writer;
      out.push_back(std::move(marked));
      kept.push_back(kEncodeRow);
      continue;
    }
    KV_ASSIGN_OR_RETURN(orders::OfficeRow changed, shop::OfficeRowOf(order));
    // A closed order leaves the office; one of a status the system does not
    // know cannot be stored and leaves it too.
    if (!orders::IsOpenOfficeStatus(changed.status)) continue;
    KV_ASSIGN_OR_RETURN(const orders::OfficeRow previous, OfficeRowOf(row));
    orders::OfficeRow next = orders::SupplementOfficeDisplay(changed, previous);
    next.status_pending = false;
    out.push_back(StoredRowOf(next));
    kept.push_back(kEncodeRow);
  }
  if (!found && add && !order.status_pending) {
    KV_ASSIGN_OR_RETURN(orders::OfficeRow added, shop::OfficeRowOf(order));
    added.status_pending = false;
    if (orders::IsOpenOfficeStatus(added.status)) {
      out.push_back(StoredRowOf(added));
      kept.push_back(kEncodeRow);
    }
  }
  return out;
}

}  // namespace

namespace {

errs::Result<std::vector<orders::OfficeRow>> ConvertedRows(
    const std::vector<StoredOfficeRow>& stored) {
  std::vector<orders::OfficeRow> out;
  out.reserve(stored.size());
  for (const StoredOfficeRow& row : stored) {
    auto converted = OfficeRowOf(row);
    if (!converted) {
      return errs::Fail(
          apperr::Internal(errs::Errorf("office cache: invalid row: %w", converted.error())));
    }
    out.push_back(std::move(*converted));
  }
  return out;
}

// The stored rows converted, taking each row kept unchanged from the
// earlier rows (kept names which) from their conversion.
errs::Result<std::vector<orders::OfficeRow>> ChangedRows(
    const std::vector<StoredOfficeRow>& stored, const std::vector<std::size_t>& kept,
    const std::vector<orders::OfficeRow>& earlier_converted) {
  std::vector<orders::OfficeRow> out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (i < kept.size() && kept[i] < earlier_converted.size()) {
      out.push_back(earlier_converted[kept[i]]);
      continue;
    }
    KV_ASSIGN_OR_RETURN(std::vector<orders::OfficeRow> one, ConvertedRows({stored[i]}));
    out.push_back(std::move(one.front()));
  }
  return out;
}

}  // namespace

std::expected<PersistentOfficeCache::SharedDecoded, PersistentOfficeCache::DecodeFailure>
PersistentOfficeCache::DecodeRows(const ctx::Context& c, const tenant::ID& pharmacy) {
  const auto read = [&]() -> std::expected<SharedDecoded, DecodeFailure> {
    auto stored = DecodeStored(c, pharmacy);
    if (!stored) return std::unexpected(stored.error());
    return std::make_shared<const std::optional<Decoded>>(*std::move(stored));
  };
  // Where the store keeps copies that every write of the collection
  // forgets (here or announced by another process), the decoded document
  // is kept with them: a read then copies neither the megabytes of the
  // stored text nor takes a store call.
  repository::readcache::Cache* memo = options_.copies;
  repository::readcache::Cache::Ticket ticket;
  if (memo == nullptr || !store::RequireTenant(pharmacy) || c.Err()) return read();
  if (auto kept = memo->FindMade<std::optional<Decoded>>(pharmacy, kOfficeCacheCollection,
                                                         kDecodedName, ticket)) {
    return kept;
  }
  if (!ticket.keep) return read();
  // After a write every inbox request misses at once: the first reads the
  // document, the others wait for it and take what it kept. One that finds
  // nothing kept (a write came between) reads for itself.
  std::expected<SharedDecoded, DecodeFailure> out;
  auto ran = reads_.Run(c, pharmacy.String(), [&]() -> errs::Result<void> {
    if (auto kept = memo->FindMade<std::optional<Decoded>>(pharmacy, kOfficeCacheCollection,
                                                           kDecodedName, ticket)) {
      out = std::move(kept);
      return {};
    }
    out = read();
    if (out && ticket.keep) {
      memo->KeepMade(pharmacy, kOfficeCacheCollection, kDecodedName, *out, ticket);
    }
    return {};
  });
  if (!ran) return std::unexpected(DecodeFailure{ran.error(), false});
  return out;
}

PersistentOfficeCache::Decoded PersistentOfficeCache::DecodedOf(
    const store::Record& record, std::shared_ptr<const StoredOfficeSnapshot> snapshot,
    const Decoded* previous, const KeptRows* kept) {
  // The room display adds the display rows whose order is not among the
  // rows and shows once among them.
  std::unordered_set<std::string_view> numbers;
  for (const StoredOfficeRow& row : snapshot->rows) numbers.insert(row.order_number);
  std::unordered_map<std::string_view, int> shown;
  for (const StoredOfficeRow& row : snapshot->display_rows) ++shown[row.order_number];
  std::vector<StoredOfficeRow> added;
  for (const StoredOfficeRow& row : snapshot->display_rows) {
    if (numbers.contains(row.order_number) || shown[row.order_number] != 1) continue;
    added.push_back(row);
  }
  Decoded made{.version = record.version,
               .created_at = record.created_at,
               .updated_at = record.updated_at,
               .snapshot = snapshot,
               .rows = nullptr,
               .room_display = nullptr,
               .delivery_options = std::make_shared<const std::vector<orders::DeliveryOption>>(
                   ObservedDeliveryOptions(*snapshot)),
               .rows_error = {},
               .layout = nullptr};
  auto rows = previous != nullptr && previous->rows != nullptr && kept != nullptr
                  ? ChangedRows(snapshot->rows, kept->rows, *previous->rows)
                  : ConvertedRows(snapshot->rows);
  auto extra = rows ? ConvertedRows(added) : rows;
  if (rows && extra) {
    std::vector<orders::OfficeRow> display = *rows;
    display.insert(display.end(), std::make_move_iterator(extra->begin()),
                   std::make_move_iterator(extra->end()));
    made.rows = std::make_shared<const std::vector<orders::OfficeRow>>(*std::move(rows));
    made.room_display = std::make_shared<const std::vector<orders::OfficeRow>>(std::move(display));
  } else {
    made.rows_error = rows ? extra.error() : rows.error();
  }
  return made;
}

PersistentOfficeCache::Kept PersistentOfficeCache::KeptSnapshot(const tenant::ID& pharmacy,
                                                                const store::Record& record) {
  // A row version names its content for good: a write moves the version,
  // a removal and a new document move the times.
  sync::MutexLock lock(decoded_mu_);
  if (auto it = decoded_.find(pharmacy);
      it != decoded_.end() && it->second.version == record.version &&
      it->second.created_at == record.created_at && it->second.updated_at == record.updated_at) {
    return Kept{.snapshot = it->second.snapshot, .layout = it->second.layout};
  }
  return Kept{};
}

PersistentOfficeCache::Decoded PersistentOfficeCache::KeepWritten(
    const tenant::ID& pharmacy, const store::Record& written,
    std::shared_ptr<const StoredOfficeSnapshot> before,
    std::shared_ptr<const StoredOfficeSnapshot> snapshot, const KeptRows& unchanged,
    std::shared_ptr<const OfficeLayout> layout) {
  // A status write changes a row or two: the others are taken as the
  // document they were written over had them converted.
  std::optional<Decoded> previous;
  {
    sync::MutexLock lock(decoded_mu_);
    if (auto it = decoded_.find(pharmacy); it != decoded_.end() && it->second.snapshot == before) {
      previous = it->second;
    }
  }
  Decoded made =
      DecodedOf(written, std::move(snapshot), previous ? &*previous : nullptr, &unchanged);
  made.layout = std::move(layout);
  sync::MutexLock lock(decoded_mu_);
  Decoded& kept = decoded_[pharmacy];
  if (kept.updated_at <= made.updated_at) kept = made;
  return made;
}

std::expected<std::optional<PersistentOfficeCache::Decoded>, PersistentOfficeCache::DecodeFailure>
PersistentOfficeCache::DecodeStored(const ctx::Context& c, const tenant::ID& pharmacy) {
  auto record = options_.store->Documents().Get(c, pharmacy, OfficeCollection(), kOfficeDocumentID);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::optional<Decoded>();
    return std::unexpected(DecodeFailure{record.error(), false});
  }
  {
    sync::MutexLock lock(decoded_mu_);
    if (auto it = decoded_.find(pharmacy); it != decoded_.end() &&
                                           it->second.version == record->version &&
                                           it->second.created_at == record->created_at &&
                                           it->second.updated_at == record->updated_at) {
      return std::optional<Decoded>(it->second);
    }
  }
  auto snapshot = std::make_shared<StoredOfficeSnapshot>();
  if (auto decoded = jsonx::Decode(record->payload, *snapshot); !decoded) {
    return std::unexpected(DecodeFailure{decoded.error(), true});
  }
  Decoded made = DecodedOf(*record, std::move(snapshot), nullptr, nullptr);
  sync::MutexLock lock(decoded_mu_);
  Decoded& kept = decoded_[pharmacy];
  // A slower reader of an older version leaves the newer one in place.
  if (kept.updated_at <= made.updated_at) kept = made;
  return std::optional<Decoded>(std::move(made));
}

errs::Result<std::optional<PersistentOfficeCache::ReadForWrite>>
PersistentOfficeCache::LoadForWrite(const ctx::Context& c, store::Documents& documents,
                                    const tenant::ID& pharmacy) {
  auto record = documents.Get(c, pharmacy, OfficeCollection(), kOfficeDocumentID);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::optional<ReadForWrite>();
    return errs::Fail(record.error());
  }
  Kept kept = KeptSnapshot(pharmacy, *record);
  if (kept.snapshot == nullptr) {
    auto decoded = std::make_shared<StoredOfficeSnapshot>();
    KV_TRY(jsonx::Decode(record->payload, *decoded));
    kept = Kept{.snapshot = std::move(decoded), .layout = nullptr};
  }
  return std::optional<ReadForWrite>(
      ReadForWrite{.decoded = std::move(kept), .record = *std::move(record)});
}

errs::Result<std::vector<orders::OfficeRow>> PersistentOfficeCache::ReadOfficeRows(
    const ctx::Context& c, const tenant::ID& pharmacy, ReadMode mode) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<orders::OfficeRow>> rows,
                      SharedOfficeRows(c, pharmacy, mode));
  return *rows;
}

errs::Result<std::shared_ptr<const std::vector<orders::OfficeRow>>>
PersistentOfficeCache::SharedOfficeRows(const ctx::Context& c, const tenant::ID& pharmacy,
                                        ReadMode mode) {
  if (!options_.store) return errs::Fail(OfficeFault("internal.unavailable"));
  auto decoded = DecodeRows(c, pharmacy);
  if (!decoded) {
    const DecodeFailure& failure = decoded.error();
    return errs::Fail(apperr::Internal(failure.decode
                                           ? errs::Errorf("office cache: decode: %w", failure.err)
                                           : errs::Errorf("office cache: read: %w", failure.err)));
  }
  const std::optional<Decoded>& held = **decoded;
  if (!held) return errs::Fail(OfficeFault("data.snapshot_cold"));
  if (held->rows_error) return errs::Fail(held->rows_error);
  return mode == ReadMode::kRoomDisplay ? held->room_display : held->rows;
}

errs::Result<std::vector<orders::OfficeRow>> PersistentOfficeCache::OfficeOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
    const orders::OfficeFilter& filter) {
  // Every inbox request reads the rows: only those it answers are copied.
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<orders::OfficeRow>> rows,
                      SharedOfficeRows(c, pharmacy, ReadMode::kRows));
  return orders::FilterOpenOffice(*rows, now, filter);
}

errs::Result<std::shared_ptr<const std::vector<orders::OfficeRow>>>
PersistentOfficeCache::SharedOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy) {
  return SharedOfficeRows(c, pharmacy, ReadMode::kRows);
}

errs::Result<std::vector<orders::OfficeRow>> PersistentOfficeCache::OfficeSnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant) {
  return ReadOfficeRows(c, pharmacy, ReadMode::kRows);
}

errs::Result<std::vector<orders::OfficeRow>> PersistentOfficeCache::RoomDisplayRows(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  return ReadOfficeRows(c, pharmacy, ReadMode::kRoomDisplay);
}

errs::Result<std::vector<clock::Instant>> PersistentOfficeCache::OfficeFetchTimes(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  if (!options_.store) return errs::Fail(OfficeFault("internal.unavailable"));
  auto decoded = DecodeRows(c, pharmacy);
  if (!decoded) return errs::Fail(decoded.error().err);
  const std::optional<Decoded>& held = **decoded;
  if (!held || clock::IsZero(held->snapshot->fetched_at)) return std::vector<clock::Instant>{};
  return std::vector<clock::Instant>{held->snapshot->fetched_at};
}

errs::Result<std::vector<orders::DeliveryOption>> PersistentOfficeCache::DeliveryOptions(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<orders::DeliveryOption>> options,
                      SharedDeliveryOptions(c, pharmacy));
  return *options;
}

errs::Result<std::shared_ptr<const std::vector<orders::DeliveryOption>>>
PersistentOfficeCache::SharedDeliveryOptions(const ctx::Context& c, const tenant::ID& pharmacy) {
  static const auto kNone = std::make_shared<const std::vector<orders::DeliveryOption>>();
  if (!options_.store) return errs::Fail(OfficeFault("internal.unavailable"));
  auto decoded = DecodeRows(c, pharmacy);
  if (!decoded) {
    if (decoded.error().decode) return errs::Fail(apperr::Internal(decoded.error().err));
    return errs::Fail(decoded.error().err);
  }
  const std::optional<Decoded>& held = **decoded;
  if (!held) return kNone;
  KV_ASSIGN_OR_RETURN(const std::string digest, Digest(c, pharmacy));
  if (digest != held->snapshot->delivery_source_digest) return kNone;
  return held->delivery_options;
}

errs::Result<std::string> PersistentOfficeCache::Digest(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) const {
  if (!options_.delivery_source) return std::string();
  return options_.delivery_source(c, pharmacy);
}

void PersistentOfficeCache::BeforeWrite(std::string_view step) const {
  if (options_.before_write) options_.before_write(step);
}

errs::Result<void> PersistentOfficeCache::InvalidateOffice(const ctx::Context& c,
                                                           const tenant::ID& pharmacy) {
  KV_TRY(mu_.LockContext(c));
  sync::ScopedLock<contextlock::Mutex> guard(mu_, sync::kAdoptLock);
  if (options_.refresh_rooms) {
    // The rooms' refresh calls back on this thread while the lock is held.
    KV_TRY(options_.refresh_rooms(c, pharmacy,
                                  [this, &pharmacy](const ctx::Context& inner)
                                      KV_REQUIRES(mu_) { return Reload(inner, pharmacy); }));
    return {};
  }
  KV_TRY(Reload(c, pharmacy));
  return {};
}

errs::Result<std::vector<orders::OfficeRow>> PersistentOfficeCache::Reload(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  if (!options_.store || !upstream_ || !invalidate_ || !options_.now) {
    return errs::Fail(OfficeFault("internal.unavailable"));
  }
  KV_ASSIGN_OR_RETURN(const std::string before, Digest(c, pharmacy));
  KV_TRY(invalidate_->InvalidateOffice(c, pharmacy));
  const clock::Instant at = options_.now();
  orders::OfficeDisplayRead read;
  if (options_.upstream_display != nullptr) {
    KV_ASSIGN_OR_RETURN(read,
                        options_.upstream_display->OfficeSnapshotWithDisplay(c, pharmacy, at));
  } else {
    KV_ASSIGN_OR_RETURN(read.rows, orders::ReadOfficeSnapshotRows(c, pharmacy, *upstream_,
                                                                  options_.upstream_snapshot, at));
  }
  KV_ASSIGN_OR_RETURN(const std::string after, Digest(c, pharmacy));
  if (before != after) return errs::Fail(OfficeFault("order.source_mismatch"));
  KV_TRY(Replace(c, pharmacy, read.rows, read.display_rows, after));
  return std::move(read.rows);
}

errs::Result<void> PersistentOfficeCache::Replace(
    const ctx::Context& c, const tenant::ID& pharmacy, const std::vector<orders::OfficeRow>& rows,
    const std::vector<orders::OfficeRow>& display_rows, const std::string& digest) {
  StoredOfficeSnapshot fresh{
      .fetched_at = options_.now(),
      .rows = StoredKnownRows(rows),
      .display_rows = StoredKnownRows(display_rows),
      .delivery_options = std::nullopt,
      .delivery_source_digest = digest,
  };
  fresh.delivery_options = StoredOptionsOf(ObservedDeliveryOptions(fresh));
  // The carry-over reads the stored marks and the write replaces them in one
  // transaction, so that a pending mark observed meanwhile is never written
  // over: the transaction then conflicts and runs again with it.
  return options_.store->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    StoredOfficeSnapshot next = fresh;
    KV_ASSIGN_OR_RETURN(std::optional<LoadedOffice> stored,
                        LoadOffice(c, tx.Documents(), pharmacy));
    if (stored) CarryPending(stored->snapshot, next);
    KV_ASSIGN_OR_RETURN(std::string payload, EncodeOffice(next));
    BeforeWrite("replace");
    auto put = tx.Documents().Put(
        c, pharmacy, OfficeCollection(),
        store::PutRequest{
            .id = std::string(kOfficeDocumentID),
            .payload = std::move(payload),
            .indexes = {},
            .expected_version = stored ? stored->version : store::kCreateOnly,
            .read = stored ? std::optional(std::move(*stored).Read()) : std::nullopt});
    if (!put) {
      return errs::Fail(apperr::Internal(errs::Errorf("office cache: replace: %w", put.error())));
    }
    return {};
  });
}

errs::Result<void> PersistentOfficeCache::RefreshAssignedOrder(const ctx::Context& c,
                                                               const tenant::ID& pharmacy,
                                                               std::string_view number,
                                                               const ShopOrderRead& reader,
                                                               std::int64_t history_days) {
  if (!reader || number.empty()) return errs::Fail(OfficeFault("internal.unavailable"));
  if (!options_.store || !options_.now || options_.zone == nullptr) {
    return errs::Fail(OfficeFault("internal.unavailable"));
  }
  KV_TRY(mu_.LockContext(c));
  sync::ScopedLock<contextlock::Mutex> guard(mu_, sync::kAdoptLock);

  store::Documents& documents = options_.store->Documents();
  KV_ASSIGN_OR_RETURN(std::optional<LoadedOffice> loaded, LoadOffice(c, documents, pharmacy));
  if (!loaded || clock::IsZero(loaded->snapshot.fetched_at)) return {};
  StoredOfficeSnapshot& snapshot = loaded->snapshot;
  for (const StoredOfficeRow& row : snapshot.rows) {
    // A status write owns the row until it is confirmed.
    if (row.order_number == number && row.status_pending) return {};
  }

  KV_ASSIGN_OR_RETURN(const shop::Order order, reader(c, pharmacy, number));
  if (order.number != number) return errs::Fail(OfficeFault("order.source_mismatch"));
  KV_ASSIGN_OR_RETURN(const orders::OfficeRow row, shop::OfficeRowOf(order));

  std::vector<StoredOfficeRow> rows;
  rows.reserve(snapshot.rows.size() + 1);
  for (StoredOfficeRow& stored : snapshot.rows) {
    if (stored.order_number != number) rows.push_back(std::move(stored));
  }
  // The window counts the pharmacy's calendar days.
  const clock::Instant cutoff = shop::OfficeCutoff(options_.now(), history_days, options_.zone);
  const bool in_window =
      clock::IsZero(cutoff) || (!clock::IsZero(order.created_at) && order.created_at >= cutoff);
  if (in_window && orders::IsOpenOfficeStatus(row.status)) rows.push_back(StoredRowOf(row));
  snapshot.rows = std::move(rows);

  KV_ASSIGN_OR_RETURN(std::string payload, EncodeOffice(snapshot));
  BeforeWrite("refresh");
  KV_TRY(documents.Put(c, pharmacy, OfficeCollection(),
                       store::PutRequest{.id = std::string(kOfficeDocumentID),
                                         .payload = std::move(payload),
                                         .indexes = {},
                                         .expected_version = loaded->version,
                                         .read = std::move(*loaded).Read()}));
  return {};
}

errs::Result<void> PersistentOfficeCache::ObserveOrderChange(const ctx::Context& c,
                                                             const tenant::ID& pharmacy,
                                                             const shop::Order& order) {
  KV_ASSIGN_OR_RETURN(const orders::OrderNumber number, orders::ParseOrderNumber(order.number));
  if (!options_.store) return errs::Fail(OfficeFault("internal.unavailable"));
  // What the committed write stored, kept decoded once the transaction is
  // through: every status write is followed by the inbox's reads.
  std::shared_ptr<const StoredOfficeSnapshot> before;
  std::shared_ptr<StoredOfficeSnapshot> written;
  std::shared_ptr<const OfficeLayout> layout;
  KeptRows kept;
  store::Record stored;
  // What the write stores takes the place of the store's copies it forgets,
  // so that the inbox's next read takes no store call.
  repository::readcache::Cache* copies = options_.copies;
  std::optional<repository::readcache::Cache::OwnWrite> own;
  if (copies != nullptr) own = copies->BeginOwnWrite(pharmacy, kOfficeCacheCollection);
  errs::Result<void> done = options_.store->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    written = nullptr;
    KV_ASSIGN_OR_RETURN(std::optional<ReadForWrite> loaded,
                        LoadForWrite(c, tx.Documents(), pharmacy));
    if (!loaded || clock::IsZero(loaded->decoded.snapshot->fetched_at)) return {};
    before = loaded->decoded.snapshot;
    auto next = std::make_shared<StoredOfficeSnapshot>(
        StoredOfficeSnapshot{.fetched_at = before->fetched_at,
                             .rows = {},
                             .display_rows = {},
                             .delivery_options = before->delivery_options,
                             .delivery_source_digest = before->delivery_source_digest});
    KV_ASSIGN_OR_RETURN(next->rows,
                        PatchOfficeMutation(before->rows, true, number, order, kept.rows));
    KV_ASSIGN_OR_RETURN(next->display_rows, PatchOfficeMutation(before->display_rows, false, number,
                                                                order, kept.display_rows));
    // The rows this write leaves as they were are copied from the text read,
    // where this process wrote it last and knows where they lie.
    const repository::office::EarlierText earlier{
        .text = loaded->record.payload, .layout = loaded->decoded.layout.get(), .kept = &kept};
    KV_ASSIGN_OR_RETURN(repository::office::EncodedOffice encoded,
                        repository::office::EncodeOfficeLaidOut(*next, &earlier));
    std::string payload = std::move(encoded.text);
    layout = std::make_shared<const OfficeLayout>(std::move(encoded.layout));
    BeforeWrite("observe");
    KV_ASSIGN_OR_RETURN(
        stored,
        tx.Documents().Put(c, pharmacy, OfficeCollection(),
                           store::PutRequest{.id = std::string(kOfficeDocumentID),
                                             .payload = std::move(payload),
                                             .indexes = {},
                                             .expected_version = loaded->record.version,
                                             .read = store::PutRequest::Read{
                                                 .version = loaded->record.version,
                                                 .payload = std::move(loaded->record.payload)}}));
    written = std::move(next);
    return {};
  });
  if (!done) written = nullptr;
  if (own) copies->EndOwnWrite(*own, written != nullptr);
  KV_TRY(done);
  if (written != nullptr) {
    Decoded made =
        KeepWritten(pharmacy, stored, before, std::move(written), kept, std::move(layout));
    if (own) {
      copies->KeepWritten(*own, kDecodedName,
                          std::make_shared<const std::optional<Decoded>>(std::move(made)));
    }
  }
  return {};
}

}  // namespace kalvento::integrations::office
