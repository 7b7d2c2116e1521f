#pragma once

// The latch's document and journal views. Each holds the view it wraps by
// reference, so it must not outlive the store that view came from.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/store/blob/latch.h"
#include "internal/store/store.h"

namespace kalvento::store::blob {

// Reads forward unchanged; Put and Delete are refused for a tripped tenant
// and trip it on an unexpected failure. Results pass back unchanged.
class GuardedDocuments final : public store::Documents {
 public:
  GuardedDocuments(store::Documents& inner, std::shared_ptr<Latch> latch)
      : inner_(inner), latch_(std::move(latch)) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, std::string_view id) override;
  errs::Result<std::vector<Record>> FindByIndex(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Collection& collection,
                                                std::string_view field,
                                                std::string_view value) override;
  errs::Result<Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, std::string_view id) override;
  errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                          const Collection& collection, const ListQuery& query) override;
  errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, const PutRequest& request) override;

 private:
  store::Documents& inner_;
  std::shared_ptr<Latch> latch_;
};

// Reads forward unchanged; Append is refused for a tripped tenant and trips
// it on an unexpected failure.
class GuardedJournal final : public store::Journal {
 public:
  GuardedJournal(store::Journal& inner, std::shared_ptr<Latch> latch)
      : inner_(inner), latch_(std::move(latch)) {}

  errs::Result<JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view ref, std::string_view payload) override;
  errs::Result<JournalEntry> Head(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<JournalEntry> LatestByRef(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view ref) override;
  errs::Result<std::vector<JournalEntry>> Read(const ctx::Context& ctx, const tenant::ID& tenant,
                                               std::int64_t from_seq, int limit) override;
  errs::Result<VerifyResult> Verify(const ctx::Context& ctx, const tenant::ID& tenant) override;

 private:
  store::Journal& inner_;
  std::shared_ptr<Latch> latch_;
};

// For housekeeping writes (lease records, retention deletions): Put and
// Delete are refused for a tripped tenant, but their own failures never trip
// it, so routine upkeep cannot lock a pharmacy out of its data.
class HousekeepingDocuments final : public store::Documents {
 public:
  HousekeepingDocuments(store::Documents& inner, std::shared_ptr<Latch> latch)
      : inner_(inner), latch_(std::move(latch)) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, std::string_view id) override;
  errs::Result<std::vector<Record>> FindByIndex(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Collection& collection,
                                                std::string_view field,
                                                std::string_view value) override;
  errs::Result<Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, std::string_view id) override;
  errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                          const Collection& collection, const ListQuery& query) override;
  errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, const PutRequest& request) override;

 private:
  store::Documents& inner_;
  std::shared_ptr<Latch> latch_;
};

}  // namespace kalvento::store::blob
