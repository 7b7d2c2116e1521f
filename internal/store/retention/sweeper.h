#pragma once

// The retention sweep of one pharmacy: every bounded collection is listed
// whole and the documents outside its bound are deleted one by one. A
// failing listing or deletion is collected and the sweep goes on; deletions
// are single operations, so a sweep stopped half-way leaves what it did and
// the next one picks up the rest.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/collections.h"
#include "internal/store/records.h"
#include "internal/store/retention/bounds.h"
#include "internal/store/store.h"

namespace kalvento::store::retention {

// The page size of the sweep's listings.
inline constexpr int kListPageSize = 500;

// The part of the store the sweep needs.
class SweepStore {
 public:
  virtual ~SweepStore() = default;

  virtual errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Collection& collection, std::string_view id) = 0;
  virtual errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const Collection& collection, const ListQuery& query) = 0;
};

// A SweepStore over a document view, which must outlive it: the housekeeping
// view of the application store, so deletions never trip the write latch.
std::unique_ptr<SweepStore> SweepStoreOf(store::Documents& docs);

struct Report {
  // Documents listed in all swept collections.
  std::int64_t scanned = 0;
  std::int64_t deleted = 0;

  friend bool operator==(const Report&, const Report&) = default;
};

// What a sweep did, and every fault it met joined into one (absent when
// none).
struct SweepOutcome {
  Report report{};
  errs::Error err{};
};

// Keeps no state between sweeps.
class Sweeper {
 public:
  // A null store throws errs::Panic("retention.NewSweeper: no store").
  explicit Sweeper(std::unique_ptr<SweepStore> store);

  SweepOutcome Sweep(const ctx::Context& ctx, const tenant::ID& tenant, clock::Instant now,
                     const LabelPolicy& policy) const;

 private:
  // Every document of the collection, page by page.
  errs::Result<std::vector<Record>> Records(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const Collection& collection) const;

  std::unique_ptr<SweepStore> store_;
};

Sweeper NewSweeper(std::unique_ptr<SweepStore> store);

}  // namespace kalvento::store::retention
