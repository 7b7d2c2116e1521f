#pragma once

// The machinery behind MemoryStore: the data it keeps, the state shared by a
// store and its transactions (clock, hooks), and the document and journal
// view over one copy of the data. Not for direct use in tests.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::store::storetest::internal {

struct StoredDoc {
  Record record;
  std::vector<IndexEntry> indexes;
};

// Documents by (tenant, collection, id); journals by tenant.
struct Data {
  std::map<std::tuple<std::string, std::string, std::string>, StoredDoc> docs;
  std::map<std::string, std::vector<JournalEntry>> journals;
};

struct Shared {
  explicit Shared(clock::NowFunc now_fn) : now(std::move(now_fn)) {}

  // The next write stamp, strictly later than every earlier one.
  clock::Instant Stamp();
  // The fault the hooks give the call, absent to let it run.
  errs::Error Consult(const Call& call);

  const clock::NowFunc now;

  // Guards data, generation, commits and closed.
  mutable sync::Mutex mu;
  Data data KV_GUARDED_BY(mu);
  // Counts every change to data, so a transaction can tell that the data it
  // copied has moved on.
  std::int64_t generation KV_GUARDED_BY(mu) = 0;
  std::int64_t commits KV_GUARDED_BY(mu) = 0;
  bool closed KV_GUARDED_BY(mu) = false;

  // Guards the stamp clock and the hooks.
  sync::Mutex aux_mu;
  clock::Instant last_stamp KV_GUARDED_BY(aux_mu){};
  bool stamped KV_GUARDED_BY(aux_mu) = false;
  FaultFunc next KV_GUARDED_BY(aux_mu);
  // Changes whenever next is set, so a hook that fired drops only itself.
  std::uint64_t next_serial KV_GUARDED_BY(aux_mu) = 0;
  FaultFunc always KV_GUARDED_BY(aux_mu);
};

// Documents and Journal over one Data: the root store's (guarded by
// Shared::mu) or a transaction's private copy (mu null).
class View final : public Documents, public Journal {
 public:
  View(Shared& shared, Data& data, sync::Mutex* mu, std::int64_t& generation, bool in_tx)
      : shared_(shared), data_(data), mu_(mu), generation_(generation), in_tx_(in_tx) {}

  // Runs the hooks and the closed check for a call without data of its own.
  errs::Result<void> Admit(const ctx::Context& ctx, Call call);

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

  errs::Result<JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view ref, std::string_view payload) override;
  errs::Result<JournalEntry> Head(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<JournalEntry> LatestByRef(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view ref) override;
  errs::Result<std::vector<JournalEntry>> Read(const ctx::Context& ctx, const tenant::ID& tenant,
                                               std::int64_t from_seq, int limit) override;
  errs::Result<VerifyResult> Verify(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<std::vector<JournalEntry>> AppendPlanned(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::span<const std::string> refs,
                                                        const AppendPlan& plan) override;

 private:
  // The lock of the data, or none for a transaction's copy.
  std::unique_ptr<sync::MutexLock> Lock() const;
  // Context, closed store and hooks, then the tenant and, for document
  // operations, the collection.
  errs::Result<void> Check(const ctx::Context& ctx, const Call& call, const tenant::ID& tenant,
                           const Collection* collection);

  Shared& shared_;
  Data& data_;
  sync::Mutex* mu_;
  std::int64_t& generation_;
  bool in_tx_;
};

}  // namespace kalvento::store::storetest::internal
