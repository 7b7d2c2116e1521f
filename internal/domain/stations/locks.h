#pragma once

// The records of the order lock registry, its refusal, and the store it
// keeps them in. One record per order and registry holds an order lock, a
// process lock or a print lease; a released record holds only the order key.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/stations/station_id.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

// Who holds a claim.
struct Holder {
  StationID station{};
  std::string label{};
  // A process step word, the guarded operation ("status", "bulk-status",
  // "cancel", "filling"), or "print" / "batch-print" for print leases.
  std::string reason{};
  std::string user_id{};
  std::string user_name{};

  friend bool operator==(const Holder&, const Holder&) = default;
};

// The stored state of one order.
struct LockRecord {
  std::string order{};
  Holder holder{};
  // The last claim or renewal; zero once released.
  clock::Instant claimed_at{};
  // Empty for an order lock; the token of a process lock; the id of a print
  // lease.
  std::string lease_id{};
  // Held without a gap since; zero reads as claimed_at.
  clock::Instant since{};
  bool process = false;

  bool Released() const { return clock::IsZero(claimed_at); }

  friend bool operator==(const LockRecord&, const LockRecord&) = default;
};

// The stored version of a record; 0 for one that does not exist yet.
using Revision = std::int64_t;

struct VersionedLock {
  LockRecord record{};
  Revision revision = 0;
};

// A live record as callers see it.
struct Lock {
  std::string order{};
  Holder holder{};
  clock::Instant claimed_at{};
  clock::Instant since{};
  clock::Instant expires_at{};
  // A print lease.
  bool leased = false;
  bool process = false;

  friend bool operator==(const Lock&, const Lock&) = default;
};

// Another writer stored the record first; the registry reads again.
inline const errs::Error kErrAnotherWriter =
    errs::New("stations: another writer reached this lock first");

// The refusal, found with errs::As through any wrapping; tests equal
// (errs::Is) to the system fault resource.locked. "order %q is locked by
// station %q" when it names a holder, otherwise "order %q is locked".
// A named constant rather than a literal in the member's initializer: clang 16
// leaves that conversion unevaluated when make_shared builds the error, and
// the link fails.
inline constexpr apperr::Code kLockedCode = "resource.locked";

struct LockError final : errs::Node {
  std::string Message() const override;
  bool Matches(const errs::Error& target) const override;

  apperr::Code code = kLockedCode;
  std::string order;
  std::optional<Holder> held_by;
  clock::Instant since{};
};

errs::Error LockRefusal(std::string order, std::optional<Holder> held_by, clock::Instant since);

// The store of the lock records under one key prefix. Exclusion between
// writers rests on Put's expected revision alone.
class LockRecords {
 public:
  virtual ~LockRecords() = default;

  // Every record under the prefix, released ones included.
  virtual errs::Result<std::vector<LockRecord>> All(const ctx::Context& ctx,
                                                    const tenant::ID& tenant) = 0;
  // A missing record is the zero record with its order set, at revision 0.
  virtual errs::Result<VersionedLock> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                          std::string_view order) = 0;
  // Stores record only when the stored revision is still expected (0: only
  // when none exists); kErrAnotherWriter, unwrapped, when it is not.
  virtual errs::Result<void> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const LockRecord& record, Revision expected) = 0;
};

}  // namespace kalvento::domain::stations
