#include "internal/repository/consumables/repository.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/consumables/codec.h"
#include "internal/store/collections.h"
#include "internal/store/errors.h"
#include "internal/store/records.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::consumables {
namespace {

using domain::consumables::Consumable;

constexpr int kPageSize = 200;

const store::Collection& Collection() {
  static const store::Collection collection = store::ParseCollection("consumables").value();
  return collection;
}

// The answer for a failure: tenant.unknown for a missing tenant scope, a
// fault unchanged, internal.error around anything else.
errs::Error Mapped(const errs::Error& err) {
  if (errs::Is(err, store::kErrMissingTenant)) return apperr::New("tenant.unknown").Wrap(err);
  if (apperr::From(err)) return err;
  return apperr::Internal(err);
}

// The tenant check that comes before every operation.
errs::Result<void> Ready(const tenant::ID& tenant) {
  if (auto checked = store::RequireTenant(tenant); !checked) {
    return errs::Fail(Mapped(checked.error()));
  }
  return {};
}

bool IsBlank(std::string_view id) { return textfold::TrimSpace(id).empty(); }

// Calls visit with every document of the collection, page by page.
errs::Result<void> EachDocument(
    const ctx::Context& ctx, store::Documents& docs, const tenant::ID& tenant,
    const std::function<errs::Result<void>(const store::Record&)>& visit) {
  store::ListQuery query{.limit = kPageSize};
  while (true) {
    KV_ASSIGN_OR_RETURN(const store::Page page, docs.List(ctx, tenant, Collection(), query));
    for (const store::Record& record : page.records) KV_TRY(visit(record));
    if (page.records.empty() || page.next_cursor.empty()) return {};
    query.after = page.next_cursor;
  }
}

// The reserved number and the version it was read at; version 0 when there
// is no reservation yet.
struct Reservation {
  std::int64_t reserved = 0;
  std::int64_t version = 0;
};

errs::Result<Reservation> ReadReservation(const ctx::Context& ctx, store::Documents& docs,
                                          const tenant::ID& tenant) {
  auto record = docs.Get(ctx, tenant, Collection(), kReservationID);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return Reservation{};
    return errs::Fail(record.error());
  }
  auto reserved = DecodeReservation(record->payload);
  if (!reserved) {
    return errs::Fail(errs::Errorf("consumables: unreadable reservation: %w", reserved.error()));
  }
  return Reservation{.reserved = *reserved, .version = record->version};
}

errs::Result<std::int64_t> HighestNumber(const ctx::Context& ctx, store::Documents& docs,
                                         const tenant::ID& tenant) {
  std::int64_t highest = 0;
  KV_TRY(EachDocument(ctx, docs, tenant, [&](const store::Record& record) -> errs::Result<void> {
    if (auto n = ItemNumber(record.id)) highest = std::max(highest, *n);
    return {};
  }));
  return highest;
}

// The number the next one comes after. Every number this repository hands
// out passes through the reservation before its item is stored, so a
// reservation covers every item and is the answer as it stands. The stored
// items are read only when the reservation cannot be trusted to: when it is
// missing (lost, or never written) or below every number, or when the item
// right above it is already stored (items written past it, as by an
// import); the reservation written after that covers them again.
errs::Result<std::int64_t> Top(const ctx::Context& ctx, store::Documents& docs,
                               const tenant::ID& tenant, const Reservation& reservation) {
  if (reservation.version != 0 && reservation.reserved >= 0 &&
      reservation.reserved < std::numeric_limits<std::int64_t>::max()) {
    auto above =
        docs.Get(ctx, tenant, Collection(), "vm-" + std::to_string(reservation.reserved + 1));
    if (!above) {
      if (!errs::Is(above.error(), store::kErrNotFound)) return errs::Fail(above.error());
      return reservation.reserved;
    }
  }
  KV_ASSIGN_OR_RETURN(const std::int64_t highest, HighestNumber(ctx, docs, tenant));
  return std::max(reservation.reserved, highest);
}

}  // namespace

Repository::Repository(store::Store& st) : st_(st) {}

errs::Result<bool> Repository::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view id) {
  KV_TRY(Ready(tenant));
  if (id.empty() || id == kReservationID) return false;
  auto deleted = st_.Documents().Delete(ctx, tenant, Collection(), id);
  Wrote();
  if (!deleted) {
    if (errs::Is(deleted.error(), store::kErrNotFound)) return false;
    return errs::Fail(Mapped(deleted.error()));
  }
  return true;
}

errs::Result<std::optional<Consumable>> Repository::Get(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::string_view id) {
  KV_ASSIGN_OR_RETURN(std::optional<Read> read, ReadItem(ctx, tenant, id));
  if (!read) return std::nullopt;
  return std::move(read->item);
}

errs::Result<std::optional<Repository::Read>> Repository::ReadItem(const ctx::Context& ctx,
                                                                   const tenant::ID& tenant,
                                                                   std::string_view id) {
  KV_TRY(Ready(tenant));
  if (IsBlank(id) || id == kReservationID) return std::nullopt;
  auto record = st_.Documents().Get(ctx, tenant, Collection(), id);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::nullopt;
    return errs::Fail(Mapped(record.error()));
  }
  auto item = DecodeItem(record->payload);
  if (!item) {
    return errs::Fail(
        apperr::Internal(errs::Errorf("consumables: decode %q: %w", id, item.error())));
  }
  return Read{.item = std::move(*item), .version = record->version};
}

errs::Result<std::optional<Consumable>> Repository::Modify(const ctx::Context& ctx,
                                                           const tenant::ID& tenant,
                                                           std::string_view id,
                                                           const Change& change) {
  KV_ASSIGN_OR_RETURN(std::optional<Read> read, ReadItem(ctx, tenant, id));
  if (!read) return std::nullopt;
  KV_ASSIGN_OR_RETURN(Consumable changed, change(std::move(read->item)));
  // The item keeps its id whatever the change did to it.
  changed.id = std::string(id);
  auto written = Write(ctx, tenant, changed, read->version);
  Wrote();
  if (!written) {
    if (errs::Is(written.error(), store::kErrVersionConflict) ||
        errs::Is(written.error(), store::kErrNotFound)) {
      return errs::Fail(apperr::New("resource.conflict").Wrap(written.error()));
    }
    return errs::Fail(Mapped(written.error()));
  }
  return changed;
}

std::string Repository::ListingKey(const tenant::ID& tenant) const {
  std::string key = tenant.String();
  key += '/';
  key += std::to_string(writes_.load(std::memory_order_acquire));
  return key;
}

errs::Result<std::vector<Consumable>> Repository::List(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) {
  KV_TRY(Ready(tenant));
  // Under many readers each reading the whole collection, the store's
  // connections go to the same pages over and over and creates queue
  // behind them; one listing serves every reader that arrives while it
  // runs. The key carries the writes ended so far, so a listing begun
  // before a write here ended is not shared with readers after it.
  KV_ASSIGN_OR_RETURN(const Listing listed,
                      listings_.Do(ctx, ListingKey(tenant),
                                   [&](const ctx::Context& c) { return ReadAll(c, tenant); }));
  return *listed;
}

errs::Result<Repository::Listing> Repository::ReadAll(const ctx::Context& ctx,
                                                      const tenant::ID& tenant) {
  auto items = std::make_shared<std::vector<Consumable>>();
  auto listed = EachDocument(
      ctx, st_.Documents(), tenant, [&](const store::Record& record) -> errs::Result<void> {
        if (record.id == kReservationID) return {};
        auto item = DecodeItem(record.payload);
        if (!item) {
          return errs::Fail(apperr::Internal(
              errs::Errorf("consumables: decode %q: %w", record.id, item.error())));
        }
        items->push_back(std::move(*item));
        return {};
      });
  if (!listed) return errs::Fail(Mapped(listed.error()));
  return Listing(std::move(items));
}

errs::Result<std::int64_t> Repository::NextSequence(const ctx::Context& ctx,
                                                    const tenant::ID& tenant) {
  KV_TRY(Ready(tenant));
  // Set by the run that commits; a run that conflicted and was repeated
  // leaves nothing behind.
  std::int64_t next = 0;
  // Allocations of one pharmacy run one after another, so that parallel
  // creates queue here instead of conflicting on the reservation; what
  // runs here reads no more than the reservation and one item, so the
  // queue is as short as one write, whatever the collection holds.
  auto reserved = store::InSerialTx(
      ctx, st_, tenant, Collection(), kReservationID, [&](store::Store& tx) -> errs::Result<void> {
        store::Documents& docs = tx.Documents();
        KV_ASSIGN_OR_RETURN(const Reservation reservation, ReadReservation(ctx, docs, tenant));
        KV_ASSIGN_OR_RETURN(const std::int64_t top, Top(ctx, docs, tenant, reservation));
        // An item stored under the largest number leaves none above it.
        if (top == std::numeric_limits<std::int64_t>::max()) {
          return errs::Fail(errs::New("consumables: item numbers are exhausted"));
        }
        const std::int64_t candidate = top + 1;
        auto body = EncodeReservation(candidate);
        if (!body) return errs::Fail(errs::Errorf("consumables: reservation: %w", body.error()));
        KV_TRY(docs.Put(ctx, tenant, Collection(),
                        store::PutRequest{.id = std::string(kReservationID),
                                          .payload = std::move(*body),
                                          .indexes = {},
                                          .expected_version = reservation.version}));
        next = candidate;
        return {};
      });
  if (!reserved) return errs::Fail(Mapped(reserved.error()));
  return next;
}

errs::Result<void> Repository::Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Consumable& item) {
  KV_TRY(Ready(tenant));
  if (IsBlank(item.id) || item.id == kReservationID) {
    return errs::Fail(apperr::New("validation.required"));
  }
  auto written = Write(ctx, tenant, item, store::kAnyVersion);
  Wrote();
  if (!written) return errs::Fail(Mapped(written.error()));
  return {};
}

errs::Result<void> Repository::Write(const ctx::Context& ctx, const tenant::ID& tenant,
                                     const Consumable& item, std::int64_t expected_version) {
  auto body = EncodeItem(item);
  if (!body) {
    return errs::Fail(
        apperr::Internal(errs::Errorf("consumables: encode %q: %w", item.id, body.error())));
  }
  KV_TRY(st_.Documents().Put(ctx, tenant, Collection(),
                             store::PutRequest{.id = item.id,
                                               .payload = std::move(*body),
                                               .indexes = {},
                                               .expected_version = expected_version}));
  return {};
}

}  // namespace kalvento::repository::consumables
