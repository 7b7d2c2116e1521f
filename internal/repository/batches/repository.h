#pragma once

// The production runs of each pharmacy, sealed in the collection "batches",
// with the run-number reservations of each charge (Repository), and the
// fulfilment markers that book orders on the runs exactly once
// (Fulfilments).

#include <memory>

#include "internal/domain/batchproduction/stores.h"
#include "internal/repository/batches/recent_runs.h"
#include "internal/store/store.h"

namespace kalvento::repository::batches {

class Repository final : public domain::batchproduction::BatchRepository,
                         public domain::batchproduction::Shelf {
 public:
  // A missing store is a programming error.
  explicit Repository(store::Store& st);

  // Checks the ceiling against the day's other runs and writes the run in
  // one transaction; a taken number is refused.
  errs::Result<void> Create(const ctx::Context& c, const tenant::ID& tenant,
                            const domain::batchproduction::Batch& batch,
                            const domain::production::Day& day,
                            const domain::batchproduction::CeilingFunc& ceiling) override;
  errs::Result<void> Delete(const ctx::Context& c, const tenant::ID& tenant,
                            const domain::batchproduction::Nr& nr,
                            const domain::batchproduction::RemovableFunc& removable) override;
  errs::Result<std::optional<domain::batchproduction::Batch>> Get(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::batchproduction::Nr& nr) override;
  // Newest creation first; equal instants by number, the greater first.
  errs::Result<std::vector<domain::batchproduction::Batch>> List(const ctx::Context& c,
                                                                 const tenant::ID& tenant) override;
  // Never hands out a number twice, nor one at or below a stored run's.
  errs::Result<std::int64_t> NextBatchSequence(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::batchproduction::Charge& charge) override;
  errs::Result<std::int64_t> PackagesOnDay(const ctx::Context& c, const tenant::ID& tenant,
                                           const domain::production::Day& day) override;
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& tenant,
                          const domain::batchproduction::Batch& batch) override;
  // A change that keeps the run's day and package count is written over
  // exactly the version it was applied to, without a transaction; one that
  // moves the day totals, or meets a newer version twice, runs in the
  // transaction queued behind the other writes of runs.
  errs::Result<domain::batchproduction::Batch> Update(
      const ctx::Context& c, const tenant::ID& tenant, const domain::batchproduction::Nr& nr,
      const domain::batchproduction::ApplyFunc& apply) override;

 private:
  // Writes at the version read before Update queues a run that keeps
  // changing behind the other writes of runs.
  static constexpr int kReplaceAttempts = 2;

  // The change applied to the run as stored and written over exactly the
  // version read, when it keeps the day totals. Nothing when the run
  // changed in between; nothing and counted set when the change moves the
  // totals.
  errs::Result<std::optional<domain::batchproduction::Batch>> Replace(
      const ctx::Context& c, const tenant::ID& tenant, const domain::batchproduction::Nr& nr,
      const domain::batchproduction::ApplyFunc& apply, errs::Error& counted);
  // The change and the totals it moves, in one transaction.
  errs::Result<domain::batchproduction::Batch> UpdateInTx(
      const ctx::Context& c, const tenant::ID& tenant, const domain::batchproduction::Nr& nr,
      const domain::batchproduction::ApplyFunc& apply);

  store::Store& st_;
  RecentRuns recent_;
};

class Fulfilments final : public domain::batchproduction::FulfilmentRepository {
 public:
  // A missing store is a programming error.
  explicit Fulfilments(store::Store& st);

  errs::Result<std::map<std::string, domain::batchproduction::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& tenant,
      const std::vector<domain::batchproduction::Nr>& nrs) override;
  errs::Result<void> Commit(const ctx::Context& c, const tenant::ID& tenant,
                            const domain::batchproduction::FulfilmentCommit& commit) override;
  errs::Result<std::optional<domain::batchproduction::FulfilmentRecord>> Marker(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::batchproduction::FulfilmentKey& key) override;
  errs::Result<std::int64_t> MarkerCount(const ctx::Context& c, const tenant::ID& tenant) override;

 private:
  store::Store& st_;
};

}  // namespace kalvento::repository::batches
