/*
 * Keeps who may work on an order as one record per order in a versioned store, where the record is
 * an order lock, a print lease or a process lock. The operations here that change a record go
 * through Attempt, which reads it, lets a callback decide on the next one and writes that against
 * the revision read. Held, Check and List only read. A lock ends by being released or by age: Live
 * compares the claim time with the caller's instant, so a lapsed record may stay in the store and
 * simply stops counting.
 */
#include "internal/domain/stations/lock_registry.h"

#include <algorithm>
#include <utility>

#include "internal/domain/stations/lock_internal.h"
#include "internal/platform/ossl/secret.h"
#include "internal/store/changefeed/lock_ttl.h"

namespace kalvento::domain::stations {

using detail::CheckTarget;
using detail::IsOrderLock;
using detail::RefusalBy;
using detail::ReleasedRecord;
using detail::RequireStation;
using detail::SinceOf;

// The caller must pass the lifetime that fits the record's kind, because expires_at is computed
// from it: a claim at second 100 with 60 seconds expires at 160. An order lock has both leased and
// process false.
Lock LockOf(const LockRecord& r, std::chrono::nanoseconds ttl) {
  return Lock{.order = r.order,
              .holder = r.holder,
              .claimed_at = r.claimed_at,
              .since = SinceOf(r),
              .expires_at = r.claimed_at + ttl,
              .leased = !r.lease_id.empty() && !r.process,
              .process = r.process};
}

LockRegistry::LockRegistry(std::shared_ptr<LockRecords> records, LeaseIDFunc mint)
    : records_(std::move(records)),
      mint_(std::move(mint)),
      ttl_(store::changefeed::kOrderLockTTL),
      process_ttl_(store::changefeed::kProcessLockTTL) {
  // The methods use both without a further check, so construction must not succeed without them.
  if (records_ == nullptr || !mint_) {
    throw errs::Panic("stations: a lock registry needs a record store and a lease-id minter");
  }
}

std::unique_ptr<LockRegistry> NewLockRegistry(std::shared_ptr<LockRecords> records,
                                              LeaseIDFunc mint) {
  return std::make_unique<LockRegistry>(std::move(records), std::move(mint));
}

std::chrono::nanoseconds LockRegistry::TTLOf(const LockRecord& r) const {
  // Print leases share the lifetime of order locks; only the process flag selects the other one.
  return r.process ? process_ttl_ : ttl_;
}

// The bound is inclusive, and a claim dated after now does not count: the
// callers' clocks are not reconciled.
bool LockRegistry::Live(const LockRecord& r, clock::Instant now) const {
  // With a lifetime of 60 seconds, a claim at second 100 is live from 100 to 160, and not at 99 or
  // 161.
  return !r.Released() && r.claimed_at <= now && clock::Sub(now, r.claimed_at) <= TTLOf(r);
}

// Runs a read, decide and write cycle, at most three times. The callback may run once per pass, so
// it must work from the record it is given and overwrite, not add to, what it captures. Returning
// no record means that nothing needs writing and counts as success; an error from it ends the loop
// at once.
errs::Result<void> LockRegistry::Attempt(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view order, const Decide& decide) const {
  constexpr int kPasses = 3;
  for (int pass = 0; pass < kPasses; ++pass) {
    KV_ASSIGN_OR_RETURN(VersionedLock current, records_->Get(ctx, tenant, order));
    KV_ASSIGN_OR_RETURN(std::optional<LockRecord> next, decide(current.record));
    if (!next) return {};
    // The write carries the revision just read. If another writer came in between, it fails with
    // kErrAnotherWriter and the next pass decides again on the new record.
    auto put = records_->Put(ctx, tenant, *next, current.revision);
    if (put) return {};
    if (!errs::Is(put.error(), kErrAnotherWriter)) return put;
  }
  // Three lost passes end as a refusal without a holder, since no record was settled on that could
  // name one.
  return errs::Fail(LockRefusal(std::string(order), std::nullopt, clock::kZeroInstant));
}

errs::Result<stations::Claim> LockRegistry::Claim(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  std::string_view order, const Holder& holder,
                                                  clock::Instant now) const {
  KV_TRY(RequireStation(holder.station));
  KV_TRY(CheckTarget(tenant, order));
  stations::Claim out;
  KV_TRY(Attempt(ctx, tenant, order,
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   const bool live = Live(r, now);
                   const bool same = r.holder.station == holder.station;
                   // The station's own process lock already covers the order. It is returned as it
                   // stands and nothing is written, so this claim neither shortens nor extends it.
                   if (live && r.process && same) {
                     out = {.lock = LockOf(r, process_ttl_), .refreshed = true};
                     return std::nullopt;
                   }
                   // Of the live records only the station's own order lock may be claimed again. A
                   // lock of another station refuses, and so does a print lease, even one of the
                   // same station.
                   if (live && !(IsOrderLock(r) && same)) return errs::Fail(RefusalBy(order, r));
                   // A refresh moves claimed_at and keeps since: claimed at second 100 and again
                   // at 130, the lock shows since 100 and, with 60 seconds, expires at 190. A
                   // lapsed or released record starts a new since.
                   LockRecord next{.order = std::string(order),
                                   .holder = holder,
                                   .claimed_at = now,
                                   .since = live ? SinceOf(r) : now};
                   // Set before the write, but returned only if Attempt succeeds; a further pass
                   // replaces it.
                   out = {.lock = LockOf(next, ttl_), .refreshed = live};
                   return next;
                 }));
  return out;
}

// Each order is a claim of its own and nothing is rolled back: on a fault, the orders claimed
// before it stay locked until they are released or lapse. An order listed twice is claimed and
// then refreshed, so it appears twice in claimed.
errs::Result<BulkClaim> LockRegistry::ClaimMany(const ctx::Context& ctx, const tenant::ID& tenant,
                                                std::span<const std::string> orders,
                                                const Holder& holder, clock::Instant now) const {
  BulkClaim out;
  for (const std::string& order : orders) {
    auto claim = Claim(ctx, tenant, order, holder, now);
    if (claim) {
      out.claimed.push_back(order);
      continue;
    }
    auto refusal = errs::As<LockError>(claim.error());
    // Only a refusal is collected; any other fault ends the run.
    if (refusal == nullptr) return errs::Fail(claim.error());
    out.rejected.push_back({.order = order, .held_by = refusal->held_by});
  }
  return out;
}

errs::Result<bool> LockRegistry::Release(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view order, const StationID& station,
                                         clock::Instant now) const {
  KV_TRY(RequireStation(station));
  KV_TRY(CheckTarget(tenant, order));
  bool released = false;
  KV_TRY(Attempt(ctx, tenant, order,
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   // Anything but the station's own live order lock is left alone and gives false,
                   // not an error. An instant before the record's claim also counts as not live,
                   // so a release dated 100 cannot remove a claim made at 200.
                   released = Live(r, now) && IsOrderLock(r) && r.holder.station == station;
                   if (!released) return std::nullopt;
                   return ReleasedRecord(order);
                 }));
  return released;
}

errs::Result<int> LockRegistry::ReleaseMany(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::span<const std::string> orders,
                                            const StationID& station, clock::Instant now,
                                            int* released_before_fault) const {
  int count = 0;
  for (const std::string& order : orders) {
    auto released = Release(ctx, tenant, order, station, now);
    if (!released) {
      // Filled only on a fault, where the returned error has no room for the count; on success the
      // caller's variable is not touched.
      if (released_before_fault != nullptr) *released_before_fault = count;
      return errs::Fail(released.error());
    }
    // A repeated order counts once, because its second release finds nothing to release.
    if (*released) ++count;
  }
  return count;
}

errs::Result<bool> LockRegistry::ForceRelease(const ctx::Context& ctx, const tenant::ID& tenant,
                                              std::string_view order, clock::Instant now) const {
  KV_TRY(CheckTarget(tenant, order));
  bool released = false;
  KV_TRY(Attempt(ctx, tenant, order,
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   // Neither the station nor the kind of lock is compared, so this ends order
                   // locks, print leases and process locks alike.
                   released = Live(r, now);
                   if (!released) return std::nullopt;
                   return ReleasedRecord(order);
                 }));
  return released;
}

errs::Result<Lease> LockRegistry::ClaimLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                             std::string_view order, const Holder& holder,
                                             clock::Instant now) const {
  KV_TRY(RequireStation(holder.station));
  KV_TRY(CheckTarget(tenant, order));
  Lease out;
  KV_TRY(Attempt(ctx, tenant, order,
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   // Any live record refuses, also one of the same station, so a lease is never
                   // claimed over another or over an order lock.
                   if (Live(r, now)) return errs::Fail(RefusalBy(order, r));
                   // Minted only once the order is found free, and again on each pass, so the id
                   // handed out is the one in the record that was finally written.
                   auto id = mint_();
                   if (!id) return errs::Fail(errs::Errorf("stations: mint lease: %w", id.error()));
                   // Must come before the record below, which moves the id away.
                   out = Lease(std::string(order), holder.station, *id);
                   return LockRecord{.order = std::string(order),
                                     .holder = holder,
                                     .claimed_at = now,
                                     .lease_id = std::move(*id),
                                     .since = now};
                 }));
  return out;
}

// The lease's own checks come after the read, so that a store fault on the
// read is what the caller sees first.
errs::Result<void> LockRegistry::MatchLease(const tenant::ID& tenant, const LockRecord& r,
                                            clock::Instant now, const Lease& lease) const {
  KV_TRY(RequireStation(lease.station()));
  KV_TRY(CheckTarget(tenant, lease.order()));
  // Lease ids are bearer secrets: compared without early exit.
  const bool match = Live(r, now) && r.holder.station == lease.station() &&
                     ossl::ConstantTimeEqual(r.lease_id, lease.id_);
  // A lapsed record, another station and a wrong id all give the same refusal without a holder, so
  // the caller does not learn which of them it was.
  if (!match) return errs::Fail(LockRefusal(lease.order(), std::nullopt, clock::kZeroInstant));
  return {};
}

errs::Result<void> LockRegistry::RenewLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                            clock::Instant now, const Lease& lease) const {
  return Attempt(ctx, tenant, lease.order(),
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   KV_TRY(MatchLease(tenant, r, now, lease));
                   // Copying the record keeps the lease id, the holder and since; only claimed_at
                   // moves, which gives the lease its full lifetime again from now. A lapsed lease
                   // cannot be renewed, because MatchLease requires a live record.
                   LockRecord next = r;
                   next.claimed_at = now;
                   return next;
                 });
}

errs::Result<void> LockRegistry::ReleaseLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                              clock::Instant now, const Lease& lease) const {
  return Attempt(ctx, tenant, lease.order(),
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   // Unlike Release, a lease that no longer matches is an error here and not a
                   // quiet no.
                   KV_TRY(MatchLease(tenant, r, now, lease));
                   return ReleasedRecord(lease.order());
                 });
}

errs::Result<std::vector<Lock>> LockRegistry::List(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   clock::Instant now) const {
  // An invalid tenant is a fault like in every other operation, not an
  // empty list that would read as "nothing is locked".
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: lock: %w", valid.error()));
  }
  KV_ASSIGN_OR_RETURN(const std::vector<LockRecord> records, records_->All(ctx, tenant));
  std::vector<Lock> out;
  for (const LockRecord& r : records) {
    // Each record is measured with the lifetime of its own kind, both for being live and for its
    // expiry.
    if (Live(r, now)) out.push_back(LockOf(r, TTLOf(r)));
  }
  // Makes the result independent of the sequence in which the store returns the records.
  std::sort(out.begin(), out.end(), [](const Lock& a, const Lock& b) { return a.order < b.order; });
  return out;
}

errs::Result<std::pair<bool, Lock>> LockRegistry::Held(const ctx::Context& ctx,
                                                       const tenant::ID& tenant,
                                                       std::string_view order,
                                                       clock::Instant now) const {
  KV_TRY(CheckTarget(tenant, order));
  KV_ASSIGN_OR_RETURN(const VersionedLock current, records_->Get(ctx, tenant, order));
  // The lock beside a false is an empty one, so callers must look at the flag first.
  if (!Live(current.record, now)) return std::pair(false, Lock{});
  return std::pair(true, LockOf(current.record, TTLOf(current.record)));
}

errs::Result<void> LockRegistry::Check(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::string_view order, const StationID& station,
                                       clock::Instant now) const {
  KV_TRY(CheckTarget(tenant, order));
  KV_ASSIGN_OR_RETURN(const VersionedLock current, records_->Get(ctx, tenant, order));
  const LockRecord& r = current.record;
  // A released or lapsed record lets every station through. The check writes nothing, so passing
  // it reserves nothing.
  if (!Live(r, now)) return {};
  // The zero station id never counts as the holder. A print lease refuses even its own station,
  // while an order lock or process lock of that station lets it pass.
  const bool own =
      !station.IsZero() && r.holder.station == station && (IsOrderLock(r) || r.process);
  if (own) return {};
  return errs::Fail(RefusalBy(order, r));
}

}  // namespace kalvento::domain::stations
