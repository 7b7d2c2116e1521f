#pragma once

// The persisted state of a named lease and the contract of the backends that
// keep it. A lease's whole state lives in one record; every change is a
// compare-and-set on the record's revision.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::store::lease {

// A write lost the race: the stored revision was not the expected one.
inline const errs::Error kErrAnotherWriter =
    errs::New("lease: another writer reached this lease first");

struct Record {
  std::string name{};
  // The holder identifier; empty when nobody holds the lease.
  std::string owner{};
  // The zero instant when released or never taken.
  clock::Instant expires_at{};

  // Held until strictly after now: a lease expiring at this very instant is
  // free.
  bool Held(clock::Instant now) const { return !clock::IsZero(expires_at) && expires_at > now; }

  friend bool operator==(const Record&, const Record&) = default;
};

// The stored version of a record; 0 when none is stored yet.
using Revision = std::int64_t;

struct VersionedRecord {
  Record record{};
  Revision revision = 0;

  friend bool operator==(const VersionedRecord&, const VersionedRecord&) = default;
};

// Where lease records are kept. Used by many threads at once.
class Records {
 public:
  virtual ~Records() = default;

  // The record and its revision; a name with no record gives a record with
  // only the name set and revision 0.
  virtual errs::Result<VersionedRecord> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::string_view name) = 0;
  // Stores rec when the stored revision still equals expected (0: only when
  // nothing is stored yet), else kErrAnotherWriter.
  virtual errs::Result<void> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const Record& rec, Revision expected) = 0;
};

}  // namespace kalvento::store::lease
