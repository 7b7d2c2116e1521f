// The process-lock operations of the lock registry.

#include <utility>

#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/lock_internal.h"
#include "internal/domain/stations/lock_registry.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::domain::stations {

using detail::CheckTarget;
using detail::IsOrderLock;
using detail::RefusalBy;
using detail::ReleasedRecord;
using detail::RequireStation;
using detail::SinceOf;

errs::Result<ProcessStep> ParseProcessStep(std::string_view word) {
  if (!IsProcessStep(word)) return errs::Fail(Malformed("step", std::string(word)));
  return ProcessStep(std::string(word));
}

errs::Result<ProcessLease> LockRegistry::Acquire(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 std::string_view order, const Holder& holder,
                                                 clock::Instant now) const {
  KV_TRY(RequireStation(holder.station));
  KV_TRY(CheckTarget(tenant, order));
  ProcessLease out;
  KV_TRY(Attempt(
      ctx, tenant, order, [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
        const bool live = Live(r, now);
        const bool same = r.holder.station == holder.station;
        LockRecord next;
        if (live && r.process && same && r.holder.user_id == holder.user_id) {
          // A renewal keeps holder, since and token.
          next = r;
          next.claimed_at = now;
        } else if (live && !(IsOrderLock(r) && same)) {
          return errs::Fail(RefusalBy(order, r));
        } else {
          auto token = mint_();
          if (!token) {
            return errs::Fail(errs::Errorf("stations: mint process lease: %w", token.error()));
          }
          next = LockRecord{.order = std::string(order),
                            .holder = holder,
                            .claimed_at = now,
                            .lease_id = std::move(*token),
                            .since = live ? SinceOf(r) : now,
                            .process = true};
        }
        out = {.lock = LockOf(next, process_ttl_), .token = next.lease_id};
        return next;
      }));
  return out;
}

errs::Result<std::vector<ProcessLease>> LockRegistry::AcquireAll(
    const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> orders,
    const Holder& holder, clock::Instant now) const {
  std::vector<ProcessLease> out;
  std::vector<ProcessLease> taken;
  auto roll_back = [&](const errs::Error& err) -> errs::Result<std::vector<ProcessLease>> {
    // The caller may have given up; what this call took is released anyway.
    const ctx::Context detached = ctx::WithoutCancel(ctx);
    for (const ProcessLease& lease : taken) {
      errs::Discard(ReleaseProcess(detached, tenant, lease.lock.order, holder.station, lease.token,
                                   now));  // a lock left behind lapses by itself
    }
    return errs::Fail(err);
  };
  for (const std::string& order : orders) {
    auto held = Held(ctx, tenant, order, now);
    if (!held) return roll_back(held.error());
    auto lease = Acquire(ctx, tenant, order, holder, now);
    if (!lease) return roll_back(lease.error());
    if (!held->first || !held->second.process) taken.push_back(*lease);
    out.push_back(std::move(*lease));
  }
  return out;
}

errs::Result<void> LockRegistry::MatchProcess(const tenant::ID& tenant, std::string_view order,
                                              const LockRecord& r, const StationID& station,
                                              std::string_view token, clock::Instant now) const {
  KV_TRY(RequireStation(station));
  KV_TRY(CheckTarget(tenant, order));
  // Tokens are bearer secrets: compared without early exit.
  const bool match = Live(r, now) && r.process && r.holder.station == station && !token.empty() &&
                     ossl::ConstantTimeEqual(r.lease_id, token);
  if (!match) return errs::Fail(LockRefusal(std::string(order), std::nullopt, clock::kZeroInstant));
  return {};
}

errs::Result<Lock> LockRegistry::RenewProcess(const ctx::Context& ctx, const tenant::ID& tenant,
                                              std::string_view order, const StationID& station,
                                              std::string_view token, clock::Instant now) const {
  Lock out;
  KV_TRY(Attempt(ctx, tenant, order,
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   KV_TRY(MatchProcess(tenant, order, r, station, token, now));
                   LockRecord next = r;
                   next.claimed_at = now;
                   out = LockOf(next, process_ttl_);
                   return next;
                 }));
  return out;
}

errs::Result<bool> LockRegistry::ReleaseProcess(const ctx::Context& ctx, const tenant::ID& tenant,
                                                std::string_view order, const StationID& station,
                                                std::string_view token, clock::Instant now) const {
  bool released = false;
  KV_TRY(Attempt(ctx, tenant, order,
                 [&](const LockRecord& r) -> errs::Result<std::optional<LockRecord>> {
                   auto match = MatchProcess(tenant, order, r, station, token, now);
                   if (!match) {
                     if (errs::As<LockError>(match.error()) == nullptr)
                       return errs::Fail(match.error());
                     released = false;
                     return std::nullopt;
                   }
                   released = true;
                   return ReleasedRecord(order);
                 }));
  return released;
}

}  // namespace kalvento::domain::stations
