#include "internal/repository/stations/order_locks.h"

#include <utility>

#include "internal/platform/jsonx/mapping.h"
#include "internal/store/errors.h"

namespace kalvento::repository::stations {
namespace {

namespace ds = domain::stations;

struct OrderLockRecord {
  std::string order{};
  std::string station{};
  std::string label{};
  std::string reason{};
  clock::Instant claimed_at{};
  std::string lease_id{};
  clock::Instant since{};
  bool process = false;
  std::string user_id{};
  std::string user{};

  static const jsonx::Fields<OrderLockRecord>& JsonFields() {
    static const jsonx::Fields<OrderLockRecord> fields{
        jsonx::Field<&OrderLockRecord::order>("order"),
        jsonx::Field<&OrderLockRecord::station>("station"),
        jsonx::Field<&OrderLockRecord::label>("label"),
        jsonx::Field<&OrderLockRecord::reason>("reason"),
        jsonx::Field<&OrderLockRecord::claimed_at>("claimedAt"),
        jsonx::Field<&OrderLockRecord::lease_id>("leaseId", jsonx::kOmitEmpty),
        jsonx::Field<&OrderLockRecord::since>("since"),
        jsonx::Field<&OrderLockRecord::process>("process", jsonx::kOmitEmpty),
        jsonx::Field<&OrderLockRecord::user_id>("userId", jsonx::kOmitEmpty),
        jsonx::Field<&OrderLockRecord::user>("user", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

const store::Collection& LockCollection() {
  static const store::Collection collection = store::ParseCollection("order-locks").value();
  return collection;
}

}  // namespace

errs::Result<std::string> EncodeLockRecord(const ds::LockRecord& r) {
  const OrderLockRecord stored{.order = r.order,
                               .station = r.holder.station.String(),
                               .label = r.holder.label,
                               .reason = r.holder.reason,
                               .claimed_at = r.claimed_at,
                               .lease_id = r.lease_id,
                               .since = r.since,
                               .process = r.process,
                               .user_id = r.holder.user_id,
                               .user = r.holder.user_name};
  return jsonx::Encode(stored);
}

errs::Result<ds::LockRecord> DecodeLockRecord(std::string_view payload) {
  OrderLockRecord stored;
  KV_TRY(jsonx::Decode(payload, stored));
  auto station = ds::ParseStationID(stored.station);
  return ds::LockRecord{.order = std::move(stored.order),
                        .holder = {.station = station ? *station : ds::StationID(),
                                   .label = std::move(stored.label),
                                   .reason = std::move(stored.reason),
                                   .user_id = std::move(stored.user_id),
                                   .user_name = std::move(stored.user)},
                        .claimed_at = stored.claimed_at,
                        .lease_id = std::move(stored.lease_id),
                        .since = stored.since,
                        .process = stored.process};
}

OrderLocks::OrderLocks(store::Store& st, std::string prefix)
    : st_(st), prefix_(std::move(prefix)) {}

std::unique_ptr<OrderLocks> NewOrderLocks(store::Store& st) {
  return std::make_unique<OrderLocks>(st, std::string(kOrderLockPrefix));
}

std::unique_ptr<OrderLocks> NewPrintLeases(store::Store& st) {
  return std::make_unique<OrderLocks>(st, std::string(kPrintLeasePrefix));
}

errs::Result<std::vector<ds::LockRecord>> OrderLocks::All(const ctx::Context& ctx,
                                                          const tenant::ID& tenant) {
  constexpr int kPageSize = 200;
  std::vector<ds::LockRecord> out;
  store::ListQuery query{.limit = kPageSize};
  while (true) {
    auto page = st_.Documents().List(ctx, tenant, LockCollection(), query);
    if (!page) return errs::Fail(errs::Errorf("stations: list locks: %w", page.error()));
    for (const store::Record& r : page->records) {
      if (!r.id.starts_with(prefix_)) continue;
      auto decoded = DecodeLockRecord(r.payload);
      if (!decoded) return errs::Fail(errs::Errorf("stations: list locks: %w", decoded.error()));
      out.push_back(std::move(*decoded));
    }
    if (page->records.empty() || page->next_cursor.empty()) return out;
    query.after = std::move(page->next_cursor);
  }
}

errs::Result<ds::VersionedLock> OrderLocks::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                                std::string_view order) {
  auto got = st_.Documents().Get(ctx, tenant, LockCollection(), prefix_ + std::string(order));
  if (!got) {
    if (errs::Is(got.error(), store::kErrNotFound)) {
      return ds::VersionedLock{.record = {.order = std::string(order)}, .revision = 0};
    }
    return errs::Fail(errs::Errorf("stations: read the lock on %q: %w", order, got.error()));
  }
  auto decoded = DecodeLockRecord(got->payload);
  if (!decoded) {
    return errs::Fail(errs::Errorf("stations: read the lock on %q: %w", order, decoded.error()));
  }
  return ds::VersionedLock{.record = std::move(*decoded), .revision = got->version};
}

errs::Result<void> OrderLocks::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const ds::LockRecord& record, ds::Revision expected) {
  auto payload = EncodeLockRecord(record);
  if (!payload) {
    return errs::Fail(
        errs::Errorf("stations: write the lock on %q: %w", record.order, payload.error()));
  }
  auto put = st_.Documents().Put(ctx, tenant, LockCollection(),
                                 store::PutRequest{.id = prefix_ + record.order,
                                                   .payload = std::move(*payload),
                                                   .indexes = {},
                                                   .expected_version = expected});
  if (put) return {};
  if (errs::Is(put.error(), store::kErrVersionConflict) ||
      errs::Is(put.error(), store::kErrAlreadyExists)) {
    return errs::Fail(ds::kErrAnotherWriter);
  }
  return errs::Fail(errs::Errorf("stations: write the lock on %q: %w", record.order, put.error()));
}

}  // namespace kalvento::repository::stations
