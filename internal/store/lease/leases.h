#pragma once

// Named leases: exactly one runner among all processes sharing the lease
// records runs a named job for one pharmacy at a time. A lease is an expiry
// in a record; taking and giving it back are compare-and-set writes on the
// record's revision. There is no lock server and no renewal: an operation
// that outlives the lease time stops excluding others at the expiry.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/lease/records.h"

namespace kalvento::store::lease {

// Names longer than this many bytes are never run.
inline constexpr std::size_t kMaxNameBytes = 128;

// Returns a fresh, non-empty holder identifier.
using MintFunc = std::function<errs::Result<std::string>()>;
// The caller's job, run with the caller's context.
using Operation = std::function<errs::Result<void>(const ctx::Context&)>;

// Whether the operation ran, and the fault: the operation's own when it
// ran, otherwise the reason it could not be run (absent when the lease was
// simply held elsewhere).
struct RunOutcome {
  bool ran = false;
  errs::Error err{};
};

// Holds no lock and no state of its own; safe to share between threads.
class Leases {
 public:
  // A null records throws errs::Panic("lease: nil records").
  Leases(std::shared_ptr<Records> records, std::chrono::nanoseconds ttl, clock::NowFunc now,
         MintFunc mint);

  // Takes the lease name for tenant, runs op while holding it and gives it
  // back however op ends (also when the caller's context ended meanwhile, or
  // op threw). Not run, without a fault, when another holder has the lease,
  // when another writer took it first, or when the name is empty or longer
  // than kMaxNameBytes.
  RunOutcome RunExclusive(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view name,
                          const Operation& op) const;

 private:
  // The new holder identifier, empty when the lease was not taken.
  errs::Result<std::string> Acquire(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view name) const;
  void Release(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view name,
               const std::string& holder) const noexcept;

  std::shared_ptr<Records> records_;
  std::chrono::nanoseconds ttl_;
  clock::NowFunc now_;
  MintFunc mint_;
};

Leases New(std::shared_ptr<Records> records, std::chrono::nanoseconds ttl, clock::NowFunc now,
           MintFunc mint);

}  // namespace kalvento::store::lease
