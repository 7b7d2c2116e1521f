#pragma once

// Runs one task on an order while the calling station holds its
// order lock, and releases the lock afterwards.

#include <functional>
#include <optional>
#include <string>

#include "internal/domain/stations/lock_registry.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

inline const errs::Error kErrHoldNeedsRegistry =
    errs::New("stations: holding an order needs a lock registry and a clock");

struct HoldRequest {
  tenant::ID tenant{};
  std::string order{};
  Holder holder{};
  // The registry with the prefix "order-lock:".
  const LockRegistry* locks = nullptr;
  // Used for both the claim and the release.
  clock::Instant now{};
};

// How the hold went; an empty outcome when the work ran.
struct HoldOutcome {
  bool refused = false;
  std::optional<Holder> held_by{};
  clock::Instant since{};

  bool Held() const { return !refused && !held_by; }
};

using HoldWork = std::function<errs::Result<void>(const ctx::Context&)>;

// A refusal is an outcome, not a fault, and the work does not run. Once the
// claim succeeded the work runs at most once with the caller's context, and
// the lock is released afterwards whether the work succeeded, failed or
// threw (the exception is then thrown on), under a context that ignores the
// caller's cancellation; the release's own result is not reported. Released
// at the claim's instant, so a later claim by another station is left alone.
// The result is the work's fault, or the claim's when it failed otherwise.
errs::Result<HoldOutcome> Hold(const ctx::Context& ctx, const HoldWork& work,
                               const HoldRequest& request);

// One write of an order by the calling station, which may be unknown.
struct WriteHold {
  tenant::ID tenant{};
  std::string order{};
  // The calling station for the write's step; none when the request names
  // no valid station.
  std::optional<Holder> holder{};
  // None: nothing is held or refused.
  const LockRegistry* locks = nullptr;
  clock::Instant now{};
};

// The registry's refusal (a LockError) when a station other than `station`
// holds the order; nothing without a registry, and nothing for an order
// number the registry cannot key (the write's own checks refuse it). Other
// faults as they come.
errs::Result<std::optional<errs::Error>> HeldElsewhere(const ctx::Context& ctx,
                                                       const WriteHold& request);

// Runs work as the write: without a registry alone; for a known station
// while it holds the order (Hold); for an unknown one only when no station
// holds the order. A refusal is an outcome and the work does not run.
errs::Result<HoldOutcome> HoldForWrite(const ctx::Context& ctx, const HoldWork& work,
                                       const WriteHold& request);

}  // namespace kalvento::domain::stations
