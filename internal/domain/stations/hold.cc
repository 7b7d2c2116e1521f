/*
 * Runs work on an order under that order's lock, and turns a refusal by the lock registry into an
 * outcome instead of an error. Hold claims, runs the work and leaves the release to the
 * HoldRelease guard. HoldForWrite chooses the path: no registry runs the work directly, a known
 * holder goes through Hold, and an unknown one only asks HeldElsewhere and claims nothing.
 */
#include "internal/domain/stations/hold.h"

#include "internal/domain/stations/errors.h"

namespace kalvento::domain::stations {
namespace {

// Releases the held order when the hold ends, also by an exception.
class HoldRelease {
 public:
  // The request is kept by reference and must outlive the guard; in Hold it belongs to the caller
  // and does.
  HoldRelease(const ctx::Context& ctx, const HoldRequest& request, std::string order)
      : ctx_(ctx::WithoutCancel(ctx)), request_(request), order_(std::move(order)) {}
  HoldRelease(const HoldRelease&) = delete;
  HoldRelease& operator=(const HoldRelease&) = delete;
  ~HoldRelease() {
    try {
      errs::Discard(request_.locks->Release(ctx_, request_.tenant, order_, request_.holder.station,
                                            request_.now));  // an unreleased lock lapses by itself
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
    }
  }

 private:
  ctx::Context ctx_;
  const HoldRequest& request_;
  std::string order_;
};

}  // namespace

errs::Result<HoldOutcome> Hold(const ctx::Context& ctx, const HoldWork& work,
                               const HoldRequest& request) {
  if (request.locks == nullptr || clock::IsZero(request.now)) {
    return errs::Fail(kErrHoldNeedsRegistry);
  }
  auto claim =
      request.locks->Claim(ctx, request.tenant, request.order, request.holder, request.now);
  if (!claim) {
    // The refusal may name no holder, so callers tell a refusal by the refused flag and not by
    // held_by.
    if (auto refusal = errs::As<LockError>(claim.error())) {
      return HoldOutcome{.refused = true, .held_by = refusal->held_by, .since = refusal->since};
    }
    return errs::Fail(claim.error());
  }
  // Created only after a successful claim, so a refused claim releases nothing. From here its
  // destructor runs on each way out: the early return of KV_TRY, an exception and the normal end.
  HoldRelease release(ctx, request, claim->lock.order);
  KV_TRY(work(ctx));
  return HoldOutcome{};
}

errs::Result<std::optional<errs::Error>> HeldElsewhere(const ctx::Context& ctx,
                                                       const WriteHold& request) {
  if (request.locks == nullptr) return std::optional<errs::Error>();
  // An unknown caller becomes the zero station id, which Check never takes for the holder, so any
  // live lock refuses it.
  const StationID station = request.holder ? request.holder->station : StationID{};
  errs::Result<void> checked =
      request.locks->Check(ctx, request.tenant, request.order, station, request.now);
  if (checked) return std::optional<errs::Error>();
  if (errs::As<LockError>(checked.error())) return std::optional<errs::Error>(checked.error());
  if (errs::As<ValidationError>(checked.error())) return std::optional<errs::Error>();
  return errs::Fail(checked.error());
}

errs::Result<HoldOutcome> HoldForWrite(const ctx::Context& ctx, const HoldWork& work,
                                       const WriteHold& request) {
  if (request.locks == nullptr) {
    KV_TRY(work(ctx));
    return HoldOutcome{};
  }
  if (request.holder) {
    return Hold(ctx, work,
                HoldRequest{.tenant = request.tenant,
                            .order = request.order,
                            .holder = *request.holder,
                            .locks = request.locks,
                            .now = request.now});
  }
  KV_ASSIGN_OR_RETURN(const std::optional<errs::Error> refusal, HeldElsewhere(ctx, request));
  if (refusal) {
    // Not null: HeldElsewhere returns an error here only after the same LockError conversion
    // succeeded.
    const auto lock = errs::As<LockError>(*refusal);
    return HoldOutcome{.refused = true, .held_by = lock->held_by, .since = lock->since};
  }
  KV_TRY(work(ctx));
  return HoldOutcome{};
}

}  // namespace kalvento::domain::stations
