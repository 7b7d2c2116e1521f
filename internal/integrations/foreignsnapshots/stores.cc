/*
 * Moves partner data between in-memory snapshots and JSON payloads held by the foreign-snapshot
 * repository, addressed by tenant, kind and source digest. A read goes through Load, which turns a
 * cold document into none, and then through decoding; row and order payloads must also repeat the
 * digest they were asked for. Order writes are checked for completeness and a shared fetch time
 * before anything is encoded, and a payload is encoded before the repository is called, so a
 * refused or unencodable write leaves the stored documents alone. The bound store adds its fixed
 * digest to each call and reaches the repository through the shared store.
 */
#include "internal/integrations/foreignsnapshots/stores.h"

#include <array>
#include <set>
#include <utility>

namespace kalvento::integrations::foreignsnapshots {
namespace {

namespace fc = repository::foreigncache;
namespace shop = integrations::shop;
namespace telemedicine = integrations::telemedicine;

// Reasons for refused writes, passed to CorruptForeignPayload, so a refused write reaches the
// caller as internal.error just like a payload that does not read back. The atomic reason serves
// both halves of ReplaceOrderSnapshots; the key given with it tells which half was refused.
constexpr std::string_view kInvalidAtomic = "invalid atomic replacement";
constexpr std::string_view kInvalidBatch = "invalid replacement batch";
constexpr std::string_view kInvalidSnapshot = "invalid replacement snapshot";

// Both callers run ListsConsistent first, so each list arrives here with a distinct named status
// and with its orders present.
StoredOrderSnapshots MakeStoredLists(const sourceid::Digest& source,
                                     const std::vector<shop::OrderStatusSnapshot>& lists) {
  // The list is engaged from the start: the loop dereferences it, and LoadOrderStatusSnapshot
  // refuses a payload whose snapshots are null.
  StoredOrderSnapshots stored{.source_digest = SourceDigestString(source),
                              .snapshots = std::vector<StoredOrderSnapshot>{}};
  for (const shop::OrderStatusSnapshot& list : lists) {
    stored.snapshots->push_back(StoredOrderSnapshot{
        .status = list.status.code(),
        .orders = list.orders.value_or(std::vector<shop::Order>{}),
    });
  }
  return stored;
}

// Builds the order-details payload. The fetch time is left out because it travels beside the
// payload in the repository's snapshot, from where LoadOrderDetailSnapshot takes it back.
StoredOrderDetails MakeStoredDetails(const sourceid::Digest& source,
                                     const shop::OrderDetailSnapshot& details) {
  std::optional<shop::ReservationQueueSnapshot> pending = details.pending;
  // A pending queue without a list is stored with an empty one. The change is made on a copy, so
  // the caller's details stay as they were; no pending queue at all stays absent.
  if (pending && !pending->orders) pending->orders.emplace();
  return StoredOrderDetails{
      .pending = std::move(pending),
      .source_digest = SourceDigestString(source),
      .reservations_complete = details.reservations_complete,
      .reservation_numbers = details.reservation_numbers.value_or(std::vector<std::string>{}),
      .orders = details.orders.value_or(std::vector<shop::Order>{}),
  };
}

// Encodes one document of a batch without writing it, so that a caller can have every member ready
// before the repository is touched.
template <class T>
errs::Result<fc::SourceSnapshot> EncodeMember(Key key, clock::Instant fetched_at,
                                              const T& payload) {
  auto text = jsonx::Encode(payload);
  if (!text) return errs::Fail(EncodeFailure(key, text.error()));
  return fc::SourceSnapshot{.key = key,
                            .snapshot = {.fetched_at = fetched_at, .payload = std::move(*text)}};
}

// A status list whose every entry is named, seen once and carries its
// orders, all stamped with the one time.
bool ListsConsistent(const std::vector<shop::OrderStatusSnapshot>& lists,
                     clock::Instant fetched_at) {
  // An empty vector passes this check, so both callers deal with empty input before they call it.
  std::set<std::uint8_t> seen;
  for (const shop::OrderStatusSnapshot& list : lists) {
    // insert reports false for a status already seen: with lists for A, B and A again, the third
    // entry fails the batch. An empty order list is accepted, an absent one is not, which matches
    // what LoadOrderStatusSnapshot demands when reading.
    if (!IsNamedStatus(list.status.code()) || !seen.insert(list.status.code()).second ||
        !list.orders || list.fetched_at != fetched_at) {
      return false;
    }
  }
  return true;
}

}  // namespace

errs::Result<std::unique_ptr<ForeignSnapshotStore>> NewForeignSnapshotStore(
    std::shared_ptr<const fc::Repository> repo) {
  // The constructor takes the pointer unchecked and repo() dereferences it, so a null repository
  // has to be stopped here.
  if (!repo) return errs::Fail(errs::New("app: no foreign snapshot repository"));
  return std::make_unique<ForeignSnapshotStore>(std::move(repo));
}

errs::Result<std::optional<fc::Snapshot>> ForeignSnapshotStore::Load(
    const ctx::Context& c, const tenant::ID& tenant, Key key,
    const sourceid::Digest& source) const {
  auto snapshot = repo_->LoadSource(c, tenant, key, source);
  if (!snapshot) {
    // Only the cold error means that nothing is stored. Every other repository error is passed on,
    // so callers can tell an empty cache from a failed read.
    if (errs::Is(snapshot.error(), fc::kErrCold)) return std::nullopt;
    return errs::Fail(snapshot.error());
  }
  return std::move(*snapshot);
}

errs::Result<void> ForeignSnapshotStore::DeleteCatalogue(const ctx::Context& c,
                                                         const tenant::ID& pharmacy,
                                                         const sourceid::Digest& source) {
  return repo_->DeleteSource(c, pharmacy, Key::kTelemedicineCatalogue, source);
}

errs::Result<void> ForeignSnapshotStore::DeletePrescriptions(const ctx::Context& c,
                                                             const tenant::ID& pharmacy,
                                                             const sourceid::Digest& source) {
  return repo_->DeleteSource(c, pharmacy, Key::kPrescriptions, source);
}

errs::Result<std::optional<telemedicine::StoredCatalogue>> ForeignSnapshotStore::LoadCatalogue(
    const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source) {
  // LoadRows decodes strictly, compares the digest and refuses missing rows; a stored empty list
  // comes back as an engaged result with no rows, unlike the none of a cold document.
  return LoadRows<domain::prescriptions::CatalogProduct>(c, pharmacy, Key::kTelemedicineCatalogue,
                                                         source);
}

errs::Result<std::optional<telemedicine::StoredPrescriptions>>
ForeignSnapshotStore::LoadPrescriptions(const ctx::Context& c, const tenant::ID& pharmacy,
                                        const sourceid::Digest& source) {
  return LoadRows<domain::prescriptions::Prescription>(c, pharmacy, Key::kPrescriptions, source);
}

errs::Result<void> ForeignSnapshotStore::ReplaceCatalogue(
    const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source,
    std::span<const domain::prescriptions::CatalogProduct> rows, clock::Instant fetched_at) {
  return ReplaceRows(c, pharmacy, Key::kTelemedicineCatalogue, source, fetched_at, rows);
}

errs::Result<void> ForeignSnapshotStore::ReplacePrescriptions(
    const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source,
    std::span<const domain::prescriptions::Prescription> rows, clock::Instant fetched_at) {
  return ReplaceRows(c, pharmacy, Key::kPrescriptions, source, fetched_at, rows);
}

errs::Result<void> BoundShopSnapshotStore::DeleteOrderSnapshots(const ctx::Context& c,
                                                                const tenant::ID& pharmacy) {
  // The same two kinds that ReplaceOrderSnapshots writes together, given to the repository in one
  // call.
  static constexpr std::array<Key, 2> kKeys{Key::kOrders, Key::kOrderDetails};
  return store_->repo().DeleteSourceBatch(c, pharmacy, source_, kKeys);
}

errs::Result<std::optional<shop::OrderDetailSnapshot>>
BoundShopSnapshotStore::LoadOrderDetailSnapshot(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(auto snapshot, store_->Load(c, pharmacy, Key::kOrderDetails, source_));
  if (!snapshot) return std::nullopt;
  KV_ASSIGN_OR_RETURN(StoredOrderDetails stored, DecodeForeignPayload<StoredOrderDetails>(
                                                     Key::kOrderDetails, snapshot->payload));
  // The digest already chose the document; the text inside the payload must agree with it before
  // any of the content is used.
  KV_TRY(RequirePayloadSource(Key::kOrderDetails, stored.source_digest, source_));
  // Null or absent lists are refused, empty ones are fine. The pending queue may be missing, and
  // reservations_complete is handed on as stored, since ReplaceOrderSnapshots can store it as
  // false.
  if (!stored.orders || !stored.reservation_numbers) {
    return errs::Fail(CorruptForeignPayload(Key::kOrderDetails, "missing completeness fields"));
  }
  return shop::OrderDetailSnapshot{
      .orders = std::move(stored.orders),
      .reservation_numbers = std::move(stored.reservation_numbers),
      .fetched_at = snapshot->fetched_at,
      .reservations_complete = stored.reservations_complete,
      .pending = std::move(stored.pending),
  };
}

// None has two meanings here: nothing is stored for the source, or the stored listings do not
// include this status.
errs::Result<std::optional<shop::OrderStatusSnapshot>>
BoundShopSnapshotStore::LoadOrderStatusSnapshot(const ctx::Context& c, const tenant::ID& pharmacy,
                                                domain::orders::Status status) {
  KV_ASSIGN_OR_RETURN(auto snapshot, store_->Load(c, pharmacy, Key::kOrders, source_));
  if (!snapshot) return std::nullopt;
  KV_ASSIGN_OR_RETURN(StoredOrderSnapshots stored,
                      DecodeForeignPayload<StoredOrderSnapshots>(Key::kOrders, snapshot->payload));
  KV_TRY(RequirePayloadSource(Key::kOrders, stored.source_digest, source_));
  if (!stored.snapshots) {
    return errs::Fail(CorruptForeignPayload(Key::kOrders, "missing snapshots"));
  }
  // Entries after the wanted one are not looked at: a fault further down
  // does not hide a listing read before it.
  std::set<std::int64_t> seen;
  for (StoredOrderSnapshot& entry : *stored.snapshots) {
    // Checked for each entry up to the wanted one. With stored statuses A, B, A, asking for B
    // succeeds at the second entry, while asking for C walks on and fails at the repeated A.
    if (!IsNamedStatus(entry.status) || !seen.insert(entry.status).second || !entry.orders) {
      return errs::Fail(CorruptForeignPayload(Key::kOrders, "invalid status snapshot"));
    }
    if (entry.status == status.code()) {
      return shop::OrderStatusSnapshot{
          .status = status, .orders = std::move(entry.orders), .fetched_at = snapshot->fetched_at};
    }
  }
  return std::nullopt;
}

errs::Result<void> BoundShopSnapshotStore::ReplaceOrderSnapshots(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::vector<shop::OrderStatusSnapshot>& lists, const shop::OrderDetailSnapshot& details) {
  // Worked out first because the condition below dereferences both lists; its short-circuit stops
  // before that when either is absent.
  const bool details_listed = details.orders && details.reservation_numbers;
  // Incomplete reservations are accepted only with both lists empty: reservations_complete false
  // with one order is refused, false with no orders and no numbers passes, and true passes with
  // any lists.
  if (lists.empty() || details.fetched_at == clock::Instant{} || !details_listed ||
      (!details.reservations_complete &&
       (!details.orders->empty() || !details.reservation_numbers->empty()))) {
    return errs::Fail(CorruptForeignPayload(Key::kOrderDetails, kInvalidAtomic));
  }
  // The lists are held to the details' fetch time, so both documents carry one time; a list read a
  // second earlier than the details refuses the whole replacement.
  if (!ListsConsistent(lists, details.fetched_at)) {
    return errs::Fail(CorruptForeignPayload(Key::kOrders, kInvalidAtomic));
  }
  // Both members are encoded before the batch is sent, so a failure in the second does not leave
  // new listings beside old details.
  KV_ASSIGN_OR_RETURN(fc::SourceSnapshot orders, EncodeMember(Key::kOrders, details.fetched_at,
                                                              MakeStoredLists(source_, lists)));
  KV_ASSIGN_OR_RETURN(
      fc::SourceSnapshot detail,
      EncodeMember(Key::kOrderDetails, details.fetched_at, MakeStoredDetails(source_, details)));
  const std::array<fc::SourceSnapshot, 2> batch{std::move(orders), std::move(detail)};
  return store_->repo().ReplaceSourceBatch(c, pharmacy, source_, batch);
}

errs::Result<void> BoundShopSnapshotStore::ObserveOrderChange(const ctx::Context& c,
                                                              const tenant::ID& pharmacy,
                                                              const shop::Order& order) {
  // Calling an empty std::function throws, so an unset observer counts as success. An error from a
  // set observer goes back to the caller.
  if (!store_->order_changed()) return {};
  return store_->order_changed()(c, pharmacy, order);
}

errs::Result<void> BoundShopSnapshotStore::DeleteCatalogSnapshot(const ctx::Context& c,
                                                                 const tenant::ID& pharmacy) {
  return store_->repo().DeleteSource(c, pharmacy, Key::kShopCatalogue, source_);
}

errs::Result<std::optional<domain::inventory::CatalogSnapshot>>
BoundShopSnapshotStore::LoadCatalogSnapshot(const ctx::Context& c, const tenant::ID& pharmacy) {
  // This product type has no stored form of its own, so its rows are read through Wire and its
  // member table, then unwrapped by FromElements.
  KV_ASSIGN_OR_RETURN(auto rows, store_->LoadRows<domain::inventory::CatalogProduct>(
                                     c, pharmacy, Key::kShopCatalogue, source_));
  if (!rows) return std::nullopt;
  return domain::inventory::CatalogSnapshot{.products = std::move(rows->rows),
                                            .fetched_at = rows->fetched_at};
}

errs::Result<void> BoundShopSnapshotStore::ReplaceCatalogSnapshot(
    const ctx::Context& c, const tenant::ID& pharmacy,
    std::span<const domain::inventory::CatalogProduct> products, clock::Instant fetched_at) {
  return store_->ReplaceRows(c, pharmacy, Key::kShopCatalogue, source_, fetched_at, products);
}

errs::Result<void> BoundShopSnapshotStore::ReplaceOrderStatusSnapshots(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::vector<shop::OrderStatusSnapshot>& lists) {
  // Must come before front(), which is undefined on an empty vector. ReplaceOrderSnapshots, by
  // contrast, refuses an empty vector.
  if (lists.empty()) return DeleteOrderStatusSnapshots(c, pharmacy);
  // The first list's time stands for the batch; ListsConsistent then requires the others to equal
  // it, and a zero time is refused.
  const clock::Instant fetched_at = lists.front().fetched_at;
  if (fetched_at == clock::Instant{} || !ListsConsistent(lists, fetched_at)) {
    return errs::Fail(CorruptForeignPayload(Key::kOrders, kInvalidBatch));
  }
  return store_->Replace(c, pharmacy, Key::kOrders, source_, fetched_at,
                         MakeStoredLists(source_, lists));
}

errs::Result<void> BoundShopSnapshotStore::DeleteOrderStatusSnapshots(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy) {
  return store_->repo().DeleteSource(c, pharmacy, Key::kOrders, source_);
}

errs::Result<void> BoundShopSnapshotStore::ReplaceOrderDetailSnapshot(
    const ctx::Context& c, const tenant::ID& pharmacy, const shop::OrderDetailSnapshot& details) {
  // Stricter than the paired write: incomplete reservations are refused even when both lists are
  // empty. The status listings are not touched.
  if (details.fetched_at == clock::Instant{} || !details.reservations_complete || !details.orders ||
      !details.reservation_numbers) {
    return errs::Fail(CorruptForeignPayload(Key::kOrderDetails, kInvalidSnapshot));
  }
  return store_->Replace(c, pharmacy, Key::kOrderDetails, source_, details.fetched_at,
                         MakeStoredDetails(source_, details));
}

errs::Result<void> BoundShopSnapshotStore::DeleteOrderDetailSnapshot(const ctx::Context& c,
                                                                     const tenant::ID& pharmacy) {
  return store_->repo().DeleteSource(c, pharmacy, Key::kOrderDetails, source_);
}

errs::Result<std::optional<shop::HistorySnapshot>> BoundShopSnapshotStore::LoadHistory(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(auto snapshot, store_->Load(c, pharmacy, Key::kAnalyticsHistory, source_));
  if (!snapshot) return std::nullopt;
  // The history has the shop component's own codec, so its decoding error is wrapped here to give
  // the same internal.error form as the other kinds.
  auto history = shop::DecodeHistory(snapshot->payload);
  if (!history) return errs::Fail(detail::DecodeFailure(Key::kAnalyticsHistory, history.error()));
  return std::move(*history);
}

errs::Result<void> BoundShopSnapshotStore::SaveHistory(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       const shop::HistorySnapshot& snapshot) {
  auto text = shop::EncodeHistory(snapshot);
  if (!text) return errs::Fail(EncodeFailure(Key::kAnalyticsHistory, text.error()));
  // The document's fetch time is the history's read_at, not the moment of saving.
  return store_->repo().ReplaceSource(
      c, pharmacy, Key::kAnalyticsHistory, source_,
      fc::Snapshot{.fetched_at = snapshot.read_at, .payload = std::move(*text)});
}

}  // namespace kalvento::integrations::foreignsnapshots
