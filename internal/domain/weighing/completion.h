#pragma once

// A weighing recorded as a station's step of work: the order is kept from
// other stations while the weighing is recorded, and a completion writes the
// order's status in the same step. The weighing is appended first (a
// refused completion appends nothing, as its checks run before the append);
// the status is written after it, and a capture's receipt notes the write as
// outstanding until it has succeeded, so that the identical capture
// repeated after a failed write makes that write instead of answering done.

#include <functional>
#include <optional>
#include <string>

#include "internal/domain/orders/source.h"
#include "internal/domain/orders/status.h"
#include "internal/domain/stations/hold.h"
#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/service.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

// The status change a weighing completes its order with.
struct Completion {
  orders::Status target{};
  // The customer mail and the intake check of the write; the release
  // guard is the completion's own.
  orders::WriteOptions options{};
};

// The pharmacy's weighing tolerance.
using ToleranceSource =
    std::function<errs::Result<Tolerance>(const ctx::Context&, const tenant::ID&)>;
// Whether the pharmacy keeps an order's status unchanged after a weighing
// outside its tolerance.
using DeviationBlocksStatus =
    std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

struct CompletionRequest {
  // The weighing; its tolerance and whether it is a rehearsal are the
  // pharmacy's, read when it is recorded.
  RecordRequest record{};
  std::optional<Completion> completion{};
  // The calling station for the step "filling"; none when the request names
  // no valid station (the order is then only refused when another station
  // holds it).
  std::optional<stations::Holder> station{};
};

struct Completed {
  weighing::Record record{};
  // The status write is recorded as pending in the order cache.
  bool cache_pending = false;
  // The pharmacy rehearses: nothing was filed.
  bool rehearsal = false;
  // A tolerance deviation lets the status change through.
  bool allow_deviation = false;
};

struct CompletionDeps {
  const Service* weighing = nullptr;
  // The authoritative order source the status is written to; a completion
  // without it is internal.unavailable.
  orders::Source* orders = nullptr;
  // Its write with the order already read, usually into orders' object;
  // without it the status is written by number.
  orders::StatusFromOrderSetter* orders_from_order = nullptr;
  // The order locks; none: nothing is held or refused.
  const stations::LockRegistry* locks = nullptr;
  // The system clock when absent.
  clock::NowFunc now{};
  ToleranceSource tolerance{};
  // Absent: a deviation never lets the status change through.
  DeviationBlocksStatus deviation_blocks_status{};
};

// The word a receipt notes for an outstanding status write.
std::string OutstandingStatusWrite(orders::Status target);

class Completions {
 public:
  // A missing weighing service or tolerance source is a programming error.
  explicit Completions(CompletionDeps deps);

  // The pharmacy's tolerance as the next weighing is judged by.
  errs::Result<weighing::Tolerance> PharmacyTolerance(const ctx::Context& c,
                                                      const tenant::ID& tenant) const;
  // Whether the pharmacy lets a tolerance deviation change the status; a
  // switch that cannot be read fails.
  errs::Result<bool> AllowDeviation(const ctx::Context& c, const tenant::ID& tenant) const;

  // The recorded weighing, judged by the pharmacy's tolerance and test mode
  // as they read now (their read failures unchanged). Refusals: a station that holds the order
  // elsewhere as stations::LockError; the orders domain's refusals of the
  // order number and the status change; the weighing service's refusals; a
  // status write that failed after the append as EffectError (carrying the
  // recorded weighing), and resource.conflict when the write did not reach
  // the target status.
  errs::Result<Completed> Record(const ctx::Context& c, const tenant::ID& tenant,
                                 const CompletionRequest& request) const;

 private:
  clock::Instant Now() const;

  CompletionDeps deps_;
};

}  // namespace kalvento::domain::weighing
