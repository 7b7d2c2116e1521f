#pragma once

// The store contracts of batch production: runs, the shelf the planner
// reads, and the fulfilment markers with their bookings.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/production/day.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::batchproduction {

// Given the packages already stored for the day (the new run not counted);
// a failure refuses the write and is returned unchanged.
using CeilingFunc = std::function<errs::Result<void>(std::int64_t already)>;
// Given the stored run; gives the run to store or a failure.
using ApplyFunc = std::function<errs::Result<Batch>(Batch stored)>;
// Given the stored run; a failure keeps it.
using RemovableFunc = std::function<errs::Result<void>(const Batch& stored)>;

class BatchRepository {
 public:
  virtual ~BatchRepository() = default;
  virtual errs::Result<void> Create(const ctx::Context& c, const tenant::ID& tenant,
                                    const Batch& batch, const production::Day& day,
                                    const CeilingFunc& ceiling) = 0;
  // Reads the stored run and deletes exactly the version read, in one
  // transaction, when removable accepts the run as stored (its refusal is
  // returned unchanged); a missing run is batch.not_found.
  virtual errs::Result<void> Delete(const ctx::Context& c, const tenant::ID& tenant, const Nr& nr,
                                    const RemovableFunc& removable) = 0;
  // Absent when no run has the number.
  virtual errs::Result<std::optional<Batch>> Get(const ctx::Context& c, const tenant::ID& tenant,
                                                 const Nr& nr) = 0;
  virtual errs::Result<std::vector<Batch>> List(const ctx::Context& c,
                                                const tenant::ID& tenant) = 0;
  virtual errs::Result<std::int64_t> NextBatchSequence(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       const Charge& charge) = 0;
  virtual errs::Result<std::int64_t> PackagesOnDay(const ctx::Context& c, const tenant::ID& tenant,
                                                   const production::Day& day) = 0;
  virtual errs::Result<void> Save(const ctx::Context& c, const tenant::ID& tenant,
                                  const Batch& batch) = 0;
  virtual errs::Result<Batch> Update(const ctx::Context& c, const tenant::ID& tenant, const Nr& nr,
                                     const ApplyFunc& apply) = 0;
};

class Shelf {
 public:
  virtual ~Shelf() = default;
  virtual errs::Result<std::vector<Batch>> List(const ctx::Context& c,
                                                const tenant::ID& tenant) = 0;
};

// The identity of an order in the ledger: the lower-case hexadecimal
// SHA-256 digest of the trimmed order number.
class FulfilmentKey {
 public:
  FulfilmentKey() = default;
  // Any text; NewFulfilmentKey is the way from an order number.
  static FulfilmentKey FromText(std::string text) {
    FulfilmentKey k;
    k.text_ = std::move(text);
    return k;
  }
  const std::string& String() const { return text_; }
  bool IsZero() const { return text_.empty(); }
  friend bool operator==(const FulfilmentKey&, const FulfilmentKey&) = default;

 private:
  std::string text_{};
};

struct Allocation {
  Nr nr{};
  std::int64_t packages = 0;
  friend bool operator==(const Allocation&, const Allocation&) = default;
};

struct FulfilmentRecord {
  FulfilmentKey key{};
  clock::Instant applied_at{};
  std::vector<Allocation> allocations{};
  friend bool operator==(const FulfilmentRecord&, const FulfilmentRecord&) = default;
};

struct FulfilmentCommit {
  FulfilmentRecord record{};
};

class FulfilmentRepository {
 public:
  virtual ~FulfilmentRepository() = default;
  // The stored runs of these numbers, keyed by number; unknown ones absent.
  virtual errs::Result<std::map<std::string, Batch>> Batches(const ctx::Context& c,
                                                             const tenant::ID& tenant,
                                                             const std::vector<Nr>& nrs) = 0;
  // Files the marker and books every allocation in one write; a filed
  // marker fails with kErrAlreadyApplied, a run changed underneath with
  // kErrStockMoved. Nothing is stored when it fails.
  virtual errs::Result<void> Commit(const ctx::Context& c, const tenant::ID& tenant,
                                    const FulfilmentCommit& commit) = 0;
  virtual errs::Result<std::optional<FulfilmentRecord>> Marker(const ctx::Context& c,
                                                               const tenant::ID& tenant,
                                                               const FulfilmentKey& key) = 0;
  virtual errs::Result<std::int64_t> MarkerCount(const ctx::Context& c,
                                                 const tenant::ID& tenant) = 0;
};

}  // namespace kalvento::domain::batchproduction
