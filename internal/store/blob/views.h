#pragma once

// The latch's document and journal views. Each holds the view it wraps and
// the latch by reference, so it must outlive neither the store that view
// came from nor the latch (the guarded store that builds them holds both).

#include <memory>
#include <string_view>
#include <utility>

#include "internal/store/blob/latch.h"
#include "internal/store/forwarding.h"
#include "internal/store/store.h"

namespace kalvento::store::blob {

// Reads forward unchanged; Put and Delete are refused for a tripped tenant
// and trip it on an unexpected failure. Results pass back unchanged.
class GuardedDocuments final : public store::ForwardingDocuments {
 public:
  GuardedDocuments(store::Documents& inner, Latch& latch)
      : ForwardingDocuments(inner), latch_(latch) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, std::string_view id) override;
  errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, const PutRequest& request) override;

 private:
  Latch& latch_;
};

// Reads forward unchanged; Append is refused for a tripped tenant and trips
// it on an unexpected failure.
class GuardedJournal final : public store::ForwardingJournal {
 public:
  GuardedJournal(store::Journal& inner, Latch& latch) : ForwardingJournal(inner), latch_(latch) {}

  errs::Result<JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view ref, std::string_view payload) override;
  // A refusal of the caller's plan is its answer and trips nothing.
  errs::Result<std::vector<JournalEntry>> AppendPlanned(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::span<const std::string> refs,
                                                        const AppendPlan& plan) override;

 private:
  Latch& latch_;
};

// For housekeeping writes (lease records, retention deletions): Put and
// Delete are refused for a tripped tenant, but their own failures never trip
// it, so routine upkeep cannot lock a pharmacy out of its data.
class HousekeepingDocuments final : public store::ForwardingDocuments {
 public:
  HousekeepingDocuments(store::Documents& inner, Latch& latch)
      : ForwardingDocuments(inner), latch_(latch) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, std::string_view id) override;
  errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, const PutRequest& request) override;

 private:
  Latch& latch_;
};

}  // namespace kalvento::store::blob
